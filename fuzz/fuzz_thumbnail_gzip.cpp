// libFuzzer entry: the whole thumbnail path with gzip input. The fuzzer's
// bytes are the document; they are compressed here so that mutations reach
// the parser instead of dying in the inflater, and the compressed stream is
// then cut or corrupted as the first byte says, to reach the inflater's
// error paths with otherwise sound documents.
#include <zlib.h>

#include "fuzz_common.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    morvane::fuzz::warm_up();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > 0x100000) return 0;
    const std::uint8_t mode = data[0];
    ++data;
    --size;

    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return 0;
    std::string gz(deflateBound(&z, static_cast<uLong>(size)) + 32, '\0');
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = reinterpret_cast<Bytef*>(gz.data());
    z.avail_out = static_cast<uInt>(gz.size());
    const int rc = deflate(&z, Z_FINISH);
    gz.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) return 0;

    switch (mode & 3) {
    case 0: break;                                          // intact
    case 1: gz.resize(gz.size() * (mode >> 2) / 64); break; // truncated
    case 2:                                                 // one byte flipped
        if (gz.size() > 10) gz[10 + (mode >> 2) % (gz.size() - 10)] ^= 0x5A;
        break;
    case 3: gz.append(reinterpret_cast<const char*>(data), size); break; // trailing garbage
    }
    morvane::fuzz::render_document(gz);
    return 0;
}
