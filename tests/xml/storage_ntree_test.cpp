/*
 * Checks storage_ntree<int> as a plain tree: top-level appends and inserts through feet(),
 * preorder iteration by handle increments, moves between parents, subtree erasure and reuse of
 * freed nodes.
 */
#include "xml/storage_ntree.h"

#include <gtest/gtest.h>

#include <vector>

using namespace morvane;

namespace {

using tree = storage_ntree<int>;

// Stops at a null node or at end(), whichever comes first.
std::vector<int> preorder(const tree& t)
{
    std::vector<int> out;
    for (tree::handle h = t.begin(); h.node && h != t.end(); ++h) out.push_back(h->data);
    return out;
}

} // namespace

TEST(StorageNtree, PreorderMovesAndErase)
{
    tree t;
    EXPECT_EQ(t.begin(), t.end());
    EXPECT_FALSE(t.head().is_valid());
    EXPECT_FALSE(t.feet().is_valid());
    tree::handle a = t.append_child(t.feet(), 1); // top level
    tree::handle b = t.append_child(a, 2);
    tree::handle c = t.append_child(b, 3);
    tree::handle d = t.append_child(a, 4);
    tree::handle e = t.insert(t.feet(), 5);
    tree::handle f = t.insert(b, 6); // before b, under a
    EXPECT_TRUE(a.is_valid() && e.is_valid());
    EXPECT_EQ(a.parent().node, nullptr);
    EXPECT_EQ(preorder(t), (std::vector<int>{1, 6, 2, 3, 4, 5}));

    tree::handle skip = b;
    skip.skip_children = true;
    ++skip;
    EXPECT_EQ(skip, d); // skipping b's subtree
    tree::handle up = c;
    ++up;
    EXPECT_EQ(up, d); // climbing out of a finished subtree

    t.move_last_child(e, b); // b (with c) under e
    EXPECT_EQ(preorder(t), (std::vector<int>{1, 6, 4, 5, 2, 3}));
    // Moves d in front of f, as the preorder 1, 4, 6 shows.
    t.move_before(f, d);
    EXPECT_EQ(preorder(t), (std::vector<int>{1, 4, 6, 5, 2, 3}));
    // c already comes last in preorder, so the order stays the same.
    t.move_last_child(t.feet(), c); // detach to the top level
    EXPECT_EQ(preorder(t), (std::vector<int>{1, 4, 6, 5, 2, 3}));
    EXPECT_EQ(c.parent().node, nullptr);
    EXPECT_TRUE(c.is_valid());

    // Erasing a also removes its children 4 and 6.
    t.erase(a);
    EXPECT_EQ(preorder(t), (std::vector<int>{5, 2, 3}));
    // Freed nodes are reused.
    tree::handle g = t.append_child(e, 7);
    EXPECT_EQ(preorder(t), (std::vector<int>{5, 2, 7, 3}));
    EXPECT_EQ(g.parent(), e);
    t.clear();
    EXPECT_EQ(t.begin(), t.end());
    t.append_child(t.feet(), 8);
    EXPECT_EQ(preorder(t), (std::vector<int>{8}));
}
