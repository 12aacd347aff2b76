/*
 * Implements the default attach and the implementor list. add takes ownership, attaches new items
 * with the list's shared context and records any nonzero namespace id they claim. clear detaches,
 * then deletes.
 */
#include "core/implementor.h"

#include <algorithm>

namespace morvane {

bool implementor::attach(const implementor_context& context, std::uint8_t& namespace_id_out)
{
    m_context = context;
    m_attached = true;
    namespace_id_out = 0;
    return true;
}

implementor_list::~implementor_list() { clear(); }

bool implementor_list::add(implementor* item)
{
    if (!item) return false;
    // The duplicate check runs before the raw pointer is wrapped, so a repeated add never creates
    // a second owner.
    for (const auto& existing : m_items)
        if (existing.get() == item) return false;
    std::unique_ptr<implementor> owned(item);
    if (!owned->is_attached()) {
        std::uint8_t id = 0;
        if (!owned->attach(m_context, id)) return false; // deleted here
        // Id 0 is never mapped. A later implementor claiming an id already taken replaces the
        // earlier one in the map.
        if (id != 0) m_by_namespace[id] = owned.get();
    }
    m_items.push_back(std::move(owned));
    return true;
}

void implementor_list::clear()
{
    for (auto& item : m_items)
        if (item->is_attached()) item->detach();
    m_items.clear();
    m_by_namespace.clear();
}

implementor* implementor_list::for_namespace(std::uint8_t namespace_id) const
{
    const auto it = m_by_namespace.find(namespace_id);
    return it == m_by_namespace.end() ? nullptr : it->second;
}

} // namespace morvane
