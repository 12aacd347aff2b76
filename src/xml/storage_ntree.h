// The generic n-ary tree under the XML storage. Top-level nodes are siblings
// between the two sentinels head and feet (with a null parent); feet is the
// "end" of every failed lookup. Nothing here recurses: erasing and walking
// are iterative, so nesting depth costs no stack.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "core/check.h"

namespace morvane {

template <class T>
struct ntree_node {
    ntree_node* parent = nullptr;
    ntree_node* first_child = nullptr;
    ntree_node* last_child = nullptr;
    ntree_node* prev_sibling = nullptr;
    ntree_node* next_sibling = nullptr;
    T data{};
};

// A node pointer with a skip-children flag. Valid when the node is neither
// null nor a sentinel: a sentinel is the only parentless node that lacks a
// sibling on one side (top-level nodes always sit between head and feet).
template <class T>
struct ntree_handle {
    using node_type = ntree_node<T>;

    node_type* node = nullptr;
    bool skip_children = false;

    ntree_handle() = default;
    ntree_handle(node_type* n, bool skip = false) : node(n), skip_children(skip) {}

    bool is_valid() const
    {
        return node && (node->parent || (node->prev_sibling && node->next_sibling));
    }
    node_type* operator->() const { return node; }
    node_type& operator*() const { return *node; }
    bool operator==(const ntree_handle& o) const { return node == o.node; }
    bool operator!=(const ntree_handle& o) const { return node != o.node; }

    ntree_handle parent() const { return ntree_handle(node ? node->parent : nullptr); }
    ntree_handle first_child() const { return ntree_handle(node ? node->first_child : nullptr); }
    ntree_handle last_child() const { return ntree_handle(node ? node->last_child : nullptr); }
    ntree_handle next_sibling() const { return ntree_handle(node ? node->next_sibling : nullptr); }
    ntree_handle prev_sibling() const { return ntree_handle(node ? node->prev_sibling : nullptr); }

    // Pre-order step: into the first child unless skipping, else to the next
    // sibling, else up to the first ancestor with a next sibling; climbing
    // past a parentless node gives null.
    ntree_handle& operator++()
    {
        if (!node) return *this;
        if (!skip_children && node->first_child) {
            node = node->first_child;
            return *this;
        }
        skip_children = false;
        node_type* n = node;
        while (n && !n->next_sibling) n = n->parent;
        node = n ? n->next_sibling : nullptr;
        return *this;
    }
};

template <class T>
class storage_ntree {
public:
    using node_type = ntree_node<T>;
    using handle = ntree_handle<T>;

    storage_ntree()
    {
        m_head.next_sibling = &m_feet;
        m_feet.prev_sibling = &m_head;
    }
    ~storage_ntree() { clear(); }
    storage_ntree(const storage_ntree&) = delete;
    storage_ntree& operator=(const storage_ntree&) = delete;

    handle head() const { return handle(const_cast<node_type*>(&m_head)); }
    handle feet() const { return handle(const_cast<node_type*>(&m_feet)); }
    // First top-level node (feet when the tree is empty).
    handle begin() const { return handle(m_head.next_sibling); }
    handle end() const { return feet(); }
    bool is_top_level_end(handle h) const { return h.node == &m_feet; }

    // A new node holding `data` as the last child of parent (at the top level
    // when parent is feet or invalid).
    handle append_child(handle parent, T&& data)
    {
        if (!parent.is_valid()) return insert(feet(), std::move(data));
        node_type* n = make_node(std::move(data));
        link_last(parent.node, n);
        return handle(n);
    }
    handle append_child(handle parent) { return append_child(parent, T{}); }

    // A new node holding `data` placed before `position` (a sibling).
    handle insert(handle position, T&& data)
    {
        if (!MORVANE_CHECK(position.node != &m_head, "storage_ntree")) return feet();
        if (!MORVANE_CHECK(position.node, "storage_ntree")) return feet();
        node_type* n = make_node(std::move(data));
        link_before(position.node, n);
        return handle(n);
    }

    // Moves src (with its subtree) to be the last child of dst_parent
    // (feet: to the top level).
    void move_last_child(handle dst_parent, handle src)
    {
        if (!MORVANE_CHECK(dst_parent.node, "storage_ntree") || !MORVANE_CHECK(src.is_valid(), "storage_ntree"))
            return;
        unlink(src.node);
        if (dst_parent.node == &m_feet || dst_parent.node == &m_head)
            link_before(&m_feet, src.node);
        else
            link_last(dst_parent.node, src.node);
    }

    // Moves src (with its subtree) before dst.
    void move_before(handle dst, handle src)
    {
        if (!MORVANE_CHECK(dst.node, "storage_ntree") || !MORVANE_CHECK(src.is_valid(), "storage_ntree")) return;
        if (!MORVANE_CHECK(dst.node != &m_head, "storage_ntree")) return;
        if (dst.node == src.node) return;
        unlink(src.node);
        link_before(dst.node, src.node);
    }

    // Erases a node with its whole subtree (post-order, iterative).
    void erase(handle position)
    {
        if (!MORVANE_CHECK(position.is_valid(), "storage_ntree")) return;
        node_type* top = position.node;
        unlink(top);
        top->parent = nullptr;
        top->next_sibling = top->prev_sibling = nullptr;
        node_type* n = top;
        while (n) {
            while (n->first_child) n = n->first_child;
            // n is a leaf: detach it from its parent and free it.
            node_type* up = n->parent;
            if (up) {
                up->first_child = n->next_sibling;
                if (up->first_child)
                    up->first_child->prev_sibling = nullptr;
                else
                    up->last_child = nullptr;
            }
            free_node(n);
            if (n == top) break;
            n = up;
        }
    }

    // Erases every top-level node. Every node in use hangs below one of them,
    // so the blocks are released wholesale instead of node by node.
    void clear()
    {
        m_blocks.clear();
        m_free.clear();
        m_free.shrink_to_fit();
        m_block_used = 0;
        m_head.next_sibling = &m_feet;
        m_feet.prev_sibling = &m_head;
    }

private:
    node_type* make_node(T&& data)
    {
        node_type* n;
        if (!m_free.empty()) {
            n = m_free.back();
            m_free.pop_back();
            n->data = std::move(data);
        } else {
            if (m_block_used == k_block_nodes || m_blocks.empty()) {
                m_blocks.emplace_back(new node_type[k_block_nodes]);
                m_block_used = 0;
            }
            n = &m_blocks.back()[m_block_used++];
            n->data = std::move(data);
        }
        return n;
    }

    void free_node(node_type* n)
    {
        n->data = T{};
        n->parent = n->first_child = n->last_child = n->prev_sibling = n->next_sibling = nullptr;
        m_free.push_back(n);
    }

    void link_last(node_type* parent, node_type* n)
    {
        n->parent = parent;
        n->next_sibling = nullptr;
        n->prev_sibling = parent->last_child;
        if (parent->last_child)
            parent->last_child->next_sibling = n;
        else
            parent->first_child = n;
        parent->last_child = n;
    }

    void link_before(node_type* position, node_type* n)
    {
        node_type* parent = position->parent;
        n->parent = parent;
        n->next_sibling = position;
        n->prev_sibling = position->prev_sibling;
        if (position->prev_sibling)
            position->prev_sibling->next_sibling = n;
        else if (parent)
            parent->first_child = n;
        position->prev_sibling = n;
    }

    void unlink(node_type* n)
    {
        if (n->prev_sibling)
            n->prev_sibling->next_sibling = n->next_sibling;
        else if (n->parent)
            n->parent->first_child = n->next_sibling;
        if (n->next_sibling)
            n->next_sibling->prev_sibling = n->prev_sibling;
        else if (n->parent)
            n->parent->last_child = n->prev_sibling;
        n->parent = nullptr;
        n->prev_sibling = n->next_sibling = nullptr;
    }

    // Nodes come from blocks and are recycled through a free list, which keeps
    // a large parse from paying one heap allocation per node.
    static constexpr std::size_t k_block_nodes = 256;

    node_type m_head;
    node_type m_feet;
    std::vector<std::unique_ptr<node_type[]>> m_blocks;
    std::size_t m_block_used = 0;
    std::vector<node_type*> m_free;
};

} // namespace morvane
