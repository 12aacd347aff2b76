// Forward declarations of the storage and stream types the engine spine
// passes around, so that its headers need not pull in the storage.
#pragma once

namespace morvane {

template <class T>
struct ntree_node;
template <class T>
struct ntree_handle;
class xml_node_data;
using xml_node = ntree_node<xml_node_data>;
using node_handle = ntree_handle<xml_node_data>;
class storage_xml;
class io_bin_istream;
class rsurface_base;
class rsurface_agg;
class rcontext_agg;

} // namespace morvane
