// What a header reads and leaves FFmpeg holding.

#include "tools/lossless-remux/reading/HeaderBound.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Ombrix::Tools {

// Sums payload sizes only, not FFmpeg's own structures around them, so the result is below the
// memory really in use. It sees just the streams, chapters and programs found by the time of the
// call.
std::size_t HeaderHeld(const AVFormatContext& context)
{
    const auto tags = [](const AVDictionary* dictionary) {
        std::size_t bytes = 0;
        // Each call takes the last entry and gives the next, null at the end; a null dictionary
        // counts 0. The 2 stands for the terminating zeros: title=Song counts 5 + 4 + 2 = 11.
        for (const AVDictionaryEntry* tag = nullptr; (tag = av_dict_get(dictionary, "", tag, AV_DICT_IGNORE_SUFFIX));)
            bytes += std::strlen(tag->key) + std::strlen(tag->value) + 2;
        return bytes;
    };
    std::size_t held = tags(context.metadata);
    for (unsigned i = 0; i < context.nb_streams; ++i) {
        const AVStream& stream = *context.streams[i];
        held += tags(stream.metadata) + static_cast<std::size_t>(stream.codecpar->extradata_size) +
                static_cast<std::size_t>(stream.attached_pic.size);
        for (int j = 0; j < stream.nb_side_data; ++j)
            held += static_cast<std::size_t>(stream.side_data[j].size);
    }
    for (unsigned i = 0; i < context.nb_chapters; ++i)
        held += tags(context.chapters[i]->metadata);
    for (unsigned i = 0; i < context.nb_programs; ++i)
        held += tags(context.programs[i]->metadata);
    return held;
}

HeaderReads::HeaderReads(AVIOContext* io, std::size_t bound) : io(io), left(static_cast<std::int64_t>(bound))
{
    // read stays null here, which tells the destructor that there is nothing to put back.
    if (io == nullptr || bound == 0)
        return;
    read = io->read_packet;
    seek = io->seek;
    opaque = io->opaque;
    io->read_packet = &HeaderReads::Read;
    // A context without a seek callback must stay without one, or FFmpeg would call Seek and that
    // would call through null.
    io->seek = seek != nullptr ? &HeaderReads::Seek : nullptr;
    io->opaque = this;
}

HeaderReads::~HeaderReads()
{
    if (read == nullptr)
        return;
    io->read_packet = read;
    io->seek = seek;
    io->opaque = opaque;
}

int HeaderReads::Read(void* self, std::uint8_t* buffer, int size)
{
    auto& reads = *static_cast<HeaderReads*>(self);
    // With a bound of 100 and reads of 64, the calls get 64, then 36, and a third is refused.
    // Using up the bound exactly is no excess until more is asked for.
    if (reads.left <= 0) {
        reads.past = true;
        return AVERROR(EFBIG);
    }
    const int n = reads.read(reads.opaque, buffer, static_cast<int>(std::min<std::int64_t>(size, reads.left)));
    if (n > 0)
        reads.left -= n;
    return n;
}

// Leaves the count alone: bytes skipped cost nothing, bytes read again count again.
std::int64_t HeaderReads::Seek(void* self, std::int64_t offset, int whence)
{
    const auto& reads = *static_cast<const HeaderReads*>(self);
    return reads.seek(reads.opaque, offset, whence);
}

}  // namespace Ombrix::Tools
