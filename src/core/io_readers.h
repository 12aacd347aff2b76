// String readers: single characters with line and column counting, for the
// parsers that work character by character.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/io_streams.h"

namespace morvane {

// T is char or char16_t.
template <class T>
class base_string_reader {
public:
    virtual ~base_string_reader() = default;
    // Delivers the next character; false at the end.
    virtual bool next_char(T& out) = 0;

    std::int32_t line = 1;
    std::int32_t column = 0;
    bool after_cr = false; // a CR LF pair counts as one line break
    T current = 0;
    bool at_end = false;

protected:
    // Counts c into line and column, stores it as current and delivers it.
    bool deliver(T c, T& out)
    {
        ++column;
        if (c == T('\n')) {
            // The LF of a CR LF pair is part of the break the CR began; it
            // neither starts another line nor takes a column.
            if (!after_cr) ++line;
            column = 0;
            after_cr = false;
        } else if (c == T('\r')) {
            ++line;
            column = 0;
            after_cr = true;
        } else {
            after_cr = false;
        }
        current = c;
        out = c;
        return true;
    }
};

// Reads an io_bin_istream (not owned) through a 128-byte buffer; for char16_t
// every byte becomes the character of the same code (ISO-8859-1).
template <class T>
class string_reader_bin_stream : public base_string_reader<T> {
public:
    explicit string_reader_bin_stream(io_bin_istream* stream) : m_stream(stream) {}

    bool next_char(T& out) override
    {
        if (m_left == 0) {
            if (!m_stream || m_stream->eof()) {
                this->at_end = true;
                return false;
            }
            const std::int32_t got = m_stream->read(m_buffer, sizeof m_buffer);
            if (got <= 0) {
                this->at_end = true;
                return false;
            }
            m_left = static_cast<std::size_t>(got);
            m_position = 0;
        }
        --m_left;
        return this->deliver(static_cast<T>(m_buffer[m_position++]), out);
    }

private:
    io_bin_istream* m_stream;
    std::uint8_t m_buffer[128];
    std::size_t m_left = 0;
    std::size_t m_position = 0;
};

// Reads a UTF-16 string in memory (not owned); a zero unit ends it.
class string_reader_memory : public base_string_reader<char16_t> {
public:
    string_reader_memory(const char16_t* text, std::size_t length) : m_text(text), m_left(length) {}

    bool next_char(char16_t& out) override
    {
        if (!m_text || m_left == 0) {
            at_end = true;
            return false;
        }
        const char16_t c = *m_text++;
        --m_left;
        if (c == 0) {
            at_end = true;
            return false;
        }
        return deliver(c, out);
    }

private:
    const char16_t* m_text;
    std::size_t m_left;
};

} // namespace morvane
