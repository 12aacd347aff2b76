/*
 * Keeps resource_loader's pending-load count; releasing the last pending load calls
 * loading_complete.
 */
#include "core/resource_context.h"

namespace morvane {

void resource_loader::add_pending()
{
    if (m_not_counting) return;
    ++m_pending;
}

void resource_loader::release_pending()
{
    if (m_not_counting) return;
    const std::int32_t before = m_pending--;
    if (before == 1) loading_complete();
}

} // namespace morvane
