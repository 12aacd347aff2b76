// The XML parser adapter: xml_parser_expat drives Expat (namespace
// processing, '|' name triplets) over an io_bin_istream and turns its
// callbacks into UTF-16 calls of an xml_parser_handler_interface;
// xml_parser_handler_storage builds storage nodes from them.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "core/io_streams.h"
#include "xml/storage_xml.h"

struct XML_ParserStruct;

namespace morvane {

// A syntax error (code: Expat's error code) or -1 when no parser could be made.
struct xml_exception {
    std::int32_t code;
    const char16_t* message; // static, never freed
    std::int32_t line;
    std::int32_t column;
    std::int32_t byte_index;
};

// UTF-8 form of an xml_exception message, for reports.
std::string xml_error_text(const xml_exception& e);

// The line the parser running on this thread has reached (0 when none
// runs): consumers told of a node while it is parsed learn where it ends.
std::int32_t current_parse_line();

// Receives the parse events. Strings are UTF-16, zero-terminated; absent
// parts are null. Every hook defaults to doing nothing.
class xml_parser_handler_interface {
public:
    virtual ~xml_parser_handler_interface() = default;
    virtual void start_document() {}
    virtual int end_document() { return 0; } // the result of parsing
    virtual void start_element(const char16_t* /*namespace_uri*/, const char16_t* /*prefix*/, const char16_t* /*local_name*/) {}
    virtual void attribute(const char16_t* /*namespace_uri*/, const char16_t* /*prefix*/, const char16_t* /*local_name*/,
                           const char16_t* /*value*/) {}
    virtual void end_element() {}
    virtual void characters(const char16_t* /*text*/, std::size_t /*length*/, bool /*is_cdata*/) {}
    virtual void processing_instruction(const char16_t* /*target*/, const char16_t* /*data*/) {}
    virtual void comment(const char16_t* /*text*/) {}
    // Never called by the parser (reserved for a document type declaration).
    virtual void document_type(const char16_t* /*name*/, const char16_t* /*system_id*/, const char16_t* /*public_id*/) {}
    virtual void xml_declaration(const char16_t* /*version*/, const char16_t* /*encoding*/, const char16_t* /*standalone*/) {}
    // What the parser calls for elements and attributes: the same parts with
    // the lengths it already knows, so that a handler need not measure them
    // again. Absent parts are empty views with a null data(); present ones
    // are zero-terminated, so these defaults pass them on to the forms above.
    virtual void start_element_sized(std::u16string_view namespace_uri, std::u16string_view prefix,
                                     std::u16string_view local_name)
    {
        start_element(namespace_uri.data(), prefix.data(), local_name.data());
    }
    virtual void attribute_sized(std::u16string_view namespace_uri, std::u16string_view prefix,
                                 std::u16string_view local_name, std::u16string_view value)
    {
        attribute(namespace_uri.data(), prefix.data(), local_name.data(), value.data());
    }
};

class xml_parser_interface {
public:
    virtual ~xml_parser_interface() = default;
};

class xml_parser_expat : public xml_parser_interface {
public:
    // A reusable zero-terminated UTF-16 buffer: its storage only grows, so
    // converting a name or a value costs no allocation once warm.
    struct text_buffer {
        std::vector<char16_t> units{char16_t(0)};
        std::size_t length = 0;
        void clear();
        void append_utf8(const char* s, std::size_t n);
        const char16_t* c_str() const { return units.data(); }
        std::u16string_view view() const { return {units.data(), length}; }
    };

    // Throws xml_exception -1 when Expat cannot make a parser.
    explicit xml_parser_expat(xml_parser_handler_interface* handler);
    ~xml_parser_expat() override;
    xml_parser_expat(const xml_parser_expat&) = delete;
    xml_parser_expat& operator=(const xml_parser_expat&) = delete;

    // Parses the whole stream (a first block of 64 KiB, then 8 192-byte
    // blocks); returns end_document()'s result. Throws xml_exception on a syntax error (nodes made so far stay);
    // io_exception and xml_storage_exception pass through.
    int parse(io_bin_istream& stream);

    // Expat callbacks (UTF-8 in, UTF-16 out).
    void on_start_element(const char* name, const char** attributes);
    void on_end_element();
    void on_characters(const char* text, int length);
    void on_cdata_start();
    void on_cdata_end();
    void on_processing_instruction(const char* target, const char* data);
    void on_comment(const char* text);
    void on_xml_declaration(const char* version, const char* encoding, int standalone);
    // Stops Expat; parse() rethrows `error` once Expat has returned.
    void abort_with(std::exception_ptr error);

private:
    // Views into the name buffers; a null data() marks an absent part.
    struct split_name {
        std::u16string_view uri;
        std::u16string_view local;
        std::u16string_view prefix;
    };
    // Most documents fit the first block and are parsed in one final call,
    // for which Expat skips its line and column count over the buffer.
    static constexpr std::int32_t k_first_block_size = 0x10000;
    static constexpr std::int32_t k_max_block_size = 0x100000;

    void flush();
    split_name split(const char* name);
    const char16_t* convert(const char* s, text_buffer& into);

    xml_parser_handler_interface* m_handler;
    XML_ParserStruct* m_parser = nullptr;
    text_buffer m_chars; // pending character data
    bool m_pending = false;
    bool m_in_cdata = false;
    std::exception_ptr m_error; // thrown by a handler inside a callback
    // Scratch for converted names and values, reused across callbacks.
    text_buffer m_uri;
    std::string m_uri_utf8; // what m_uri holds, as Expat gave it
    bool m_uri_valid = false;
    text_buffer m_local;
    text_buffer m_prefix;
    text_buffer m_value;
};

// Builds storage nodes under a stack of open nodes (no recursion).
class xml_parser_handler_storage : public xml_parser_handler_interface {
public:
    // Fills `root` (a document or another container node).
    xml_parser_handler_storage(storage_xml& storage, node_handle root, bool announce_at_end);
    // Without a root: start_document creates a document with an empty URL.
    xml_parser_handler_storage(storage_xml& storage, bool announce_at_end);
    // Leaves the storage's parsing state if a parse that failed left it there.
    ~xml_parser_handler_storage() override;
    xml_parser_handler_storage(const xml_parser_handler_storage&) = delete;
    xml_parser_handler_storage& operator=(const xml_parser_handler_storage&) = delete;

    // Namespace of elements that come without one (the SVG namespace for a
    // document served as image/svg+xml).
    void set_default_namespace(std::u16string_view uri) { m_default_namespace = uri; }
    const std::u16string& encoding() const { return m_encoding; }
    node_handle root() const { return m_root; }

    void start_document() override;
    int end_document() override;
    void start_element(const char16_t* namespace_uri, const char16_t* prefix, const char16_t* local_name) override;
    void attribute(const char16_t* namespace_uri, const char16_t* prefix, const char16_t* local_name,
                   const char16_t* value) override;
    void start_element_sized(std::u16string_view namespace_uri, std::u16string_view prefix,
                             std::u16string_view local_name) override;
    void attribute_sized(std::u16string_view namespace_uri, std::u16string_view prefix,
                         std::u16string_view local_name, std::u16string_view value) override;
    void end_element() override;
    void characters(const char16_t* text, std::size_t length, bool is_cdata) override;
    void processing_instruction(const char16_t* target, const char16_t* data) override;
    void comment(const char16_t* text) override;
    void document_type(const char16_t* name, const char16_t* system_id, const char16_t* public_id) override;
    void xml_declaration(const char16_t* version, const char16_t* encoding, const char16_t* standalone) override;

private:
    std::u16string m_default_namespace;
    bool m_announce_at_end;
    std::u16string m_encoding;
    storage_xml* m_storage;
    node_handle m_root;
    std::vector<node_handle> m_stack;
    bool m_in_document = false; // between start_document and end_document
};

} // namespace morvane
