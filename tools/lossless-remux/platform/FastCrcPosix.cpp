// libavutil's av_crc, answered by the program itself for the one table that costs: the reflected
// IEEE CRC-32 (AV_CRC_32_IEEE_LE), which the Matroska muxer runs over every byte of every cluster
// to write its CRC-32 elements. libavutil's loop takes four bytes per step through a table (1.3 GB/s
// on the bench machine) and was half of a Matroska run's time; libdeflate's carry-less multiply
// does 11 GB/s.
//
// How it takes over: the program defines and exports av_crc (the link adds
// --export-dynamic-symbol=av_crc), and the dynamic linker binds libavformat's call, which it
// resolves in the global scope where the program comes first, to this definition. Every other
// table, and any caller's own from av_crc_init, goes on to libavutil's av_crc, found as the next
// definition after the program's (dlsym RTLD_NEXT). The value is the same in every case: av_crc
// applies no inversion of its own, libdeflate inverts on the way in and out, and both are the same
// reflected polynomial 0xEDB88320.
//
// POSIX only, and only where the build finds libdeflate: a Windows DLL binds its imports to the DLL
// that exports them, so avformat.dll would keep calling avutil.dll's av_crc whatever the program
// exports; a Windows build writes the same bytes at libavutil's speed.

#include <dlfcn.h>

#include <cstddef>
#include <cstdint>

#include <libdeflate.h>

extern "C" {
#include <libavutil/crc.h>
}

namespace {

using CrcFunction = std::uint32_t (*)(const AVCRC*, std::uint32_t, const std::uint8_t*, std::size_t);

// The definition av_crc_get_table's tables are meant for. Cannot be missing while libavutil is
// loaded (this file calls av_crc_get_table); should it be, the plain byte-wise form of libavutil's
// own loop, which every one of its tables is laid out for, gives the same value.
std::uint32_t BytewiseCrc(const AVCRC* table, std::uint32_t crc, const std::uint8_t* buffer, std::size_t length)
{
    for (const std::uint8_t* end = buffer + length; buffer != end; ++buffer)
        crc = table[static_cast<std::uint8_t>(crc) ^ *buffer] ^ (crc >> 8);
    return crc;
}

CrcFunction LibavutilCrc()
{
    static const CrcFunction next = [] {
        void* found = dlsym(RTLD_NEXT, "av_crc");
        return found != nullptr ? reinterpret_cast<CrcFunction>(found) : &BytewiseCrc;
    }();
    return next;
}

}  // namespace

extern "C" std::uint32_t av_crc(const AVCRC* table, std::uint32_t crc, const std::uint8_t* buffer, std::size_t length)
{
    static const AVCRC* const ieeeLittleEndian = av_crc_get_table(AV_CRC_32_IEEE_LE);
    if (table == ieeeLittleEndian)
        return ~libdeflate_crc32(~crc, buffer, length);
    return LibavutilCrc()(table, crc, buffer, length);
}
