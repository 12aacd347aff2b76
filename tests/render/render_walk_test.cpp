/*
 * Tests the render walk by logging each call it makes to a consumer. The consumer writes one short
 * entry for each visit, each start and end of children, and each leaf end, so a whole walk can be
 * checked against one expected string. The cases cover a full document, a walk with a target
 * subtree, a walk that starts partway through a child list, and a chain of nested elements deeper
 * than the walk's limit.
 */
#include <gtest/gtest.h>

#include <string>

#include "render/render_manager.h"
#include "render/render_walk.h"
#include "render_test_util.h"

namespace morvane::test {
namespace {

// Logs the consumer calls as "v:rect b:g e:g l:rect", one letter per call.
class logging_consumer : public render_consumer {
public:
    xml_node* visit(render_request& request, xml_node* node) override
    {
        // A trailing * marks a node visited while request.inside_target is set.
        log += "v:" + name(node) + (request.inside_target ? "*" : "") + " ";
        // Returning the next sibling in place of the node skips the node's children: desc still
        // ends as a leaf, but its title is never visited.
        return name(node) == "desc" ? node->next_sibling : node; // skips desc subtrees
    }
    bool begin_children(render_request&, xml_node* element) override
    {
        log += "b:" + name(element) + " ";
        return true;
    }
    void end_children(render_request&, xml_node* element) override { log += "e:" + name(element) + " "; }
    void end_leaf(render_request&, xml_node* element) override { log += "l:" + name(element) + " "; }

    std::string log;

private:
    // Each UTF-16 unit is narrowed to one char, which is enough for the ASCII element names used
    // here.
    static std::string name(xml_node* node)
    {
        const std::u16string_view n = element_name(node->data.name_id());
        return std::string(n.begin(), n.end());
    }
};

struct walk_doc : svg_doc {
    node_handle root, g, rect, desc, foreign, inner;
    walk_doc()
    {
        root = el(document, u"svg");
        g = el(root, u"g");
        rect = el(g, u"rect");
        desc = el(g, u"desc");
        el(desc, u"title");
        // The foreign element has no consumer, so it leaves no entry in the log, but its SVG child
        // is still visited.
        foreign = storage.create_element(root, u"thing", u"", u"urn:other", false);
        inner = el(foreign, u"circle"); // SVG inside a foreign element is still walked
    }
};

TEST(render_walk, calls_consumer_in_document_order)
{
    walk_doc doc;
    logging_consumer consumer;
    render_manager manager(&doc.storage, nullptr, nullptr);
    manager.register_consumer(ns_svg, &consumer);
    EXPECT_TRUE(manager.pass(nullptr, &doc.storage, nullptr, doc.document.node, doc.document.node, nullptr, nullptr,
                             nullptr, nullptr));
    // No entry for thing, and the circle is visited under svg with no begin of its own parent.
    EXPECT_EQ(consumer.log, "v:svg b:svg v:g b:g v:rect l:rect v:desc l:desc e:g v:circle l:circle e:svg ");
}

TEST(render_walk, target_subtree_ends_the_walk)
{
    walk_doc doc;
    logging_consumer consumer;
    render_manager manager(&doc.storage, nullptr, nullptr);
    manager.register_consumer(ns_svg, &consumer);
    const affine_matrix identity;
    EXPECT_FALSE(manager.pass(nullptr, &doc.storage, nullptr, doc.document.node, doc.document.node, nullptr, nullptr,
                              doc.g.node, &identity));
    EXPECT_EQ(consumer.log, "v:svg b:svg v:g* b:g v:rect* l:rect v:desc* l:desc e:g e:svg ");
}

TEST(render_walk, first_node_starts_mid_list)
{
    walk_doc doc;
    logging_consumer consumer;
    render_manager manager(&doc.storage, nullptr, nullptr);
    manager.register_consumer(ns_svg, &consumer);
    manager.pass(nullptr, &doc.storage, doc.desc.node, doc.document.node, doc.g.node, nullptr, nullptr, nullptr,
                 nullptr);
    // desc is the last child of g, so the walk ends after it; g was never begun here and gets no
    // e:g.
    EXPECT_EQ(consumer.log, "v:desc l:desc ");
}

TEST(render_walk, depth_is_bounded)
{
    svg_doc doc;
    node_handle parent = doc.el(doc.document, u"svg");
    for (int i = 0; i < 5000; ++i) parent = doc.el(parent, u"g");
    logging_consumer consumer;
    render_consumers consumers;
    consumers.by_namespace[ns_svg] = &consumer;
    render_request request;
    walk_render_tree(consumers, request, doc.document.node, nullptr);
    std::size_t visits = 0;
    for (std::size_t at = consumer.log.find("v:"); at != std::string::npos; at = consumer.log.find("v:", at + 1))
        ++visits;
    // Exactly k_max_render_depth visits, so elements below that depth are never reached.
    EXPECT_EQ(visits, k_max_render_depth);
    // Every opened element is closed again, the deepest as a leaf.
    EXPECT_NE(consumer.log.find("v:g l:g e:g"), std::string::npos);
}

} // namespace
} // namespace morvane::test
