// bitexact-remux IN OUT: the bit-exact stream copy as a program of its own, linked without the
// tool's av_crc, so that its Matroska CRC-32 elements are libavutil's.

#include <cstdio>
#include <exception>

#include "tests/tools/platform/BitexactRemux.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s IN OUT\n", argv[0]);
        return 2;
    }
    try {
        Ombrix::Testing::RemuxBitexact(argv[1], argv[2]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
