// Edit lists in the QuickTime family's files.

#include "tools/lossless-remux/writing/EditList.h"

#include <cmath>
#include <cstring>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include "tools/lossless-remux/platform/Platform.h"

namespace Ombrix::Tools {

namespace {

// One box: where its contents start and end in the file, and its type.
struct Box {
    char type[5] = {};
    std::int64_t body = 0;
    std::int64_t end = 0;
};

std::uint64_t BigEndian(const unsigned char* bytes, int count)
{
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

void PutBigEndian(unsigned char* bytes, int count, std::uint64_t value)
{
    for (int i = count - 1; i >= 0; --i, value >>= 8)
        bytes[i] = static_cast<unsigned char>(value & 0xff);
}

class Boxes {
public:
    explicit Boxes(NewFile& file) : file(file) {}

    bool Read(std::int64_t offset, void* data, std::size_t size)
    {
        return file.ReadAt(data, size, offset) == static_cast<std::int64_t>(size);
    }
    bool Write(std::int64_t offset, const void* data, std::size_t size)
    {
        return file.WriteAt(data, size, offset) == static_cast<std::int64_t>(size);
    }

    // The boxes from offset to end, in order; empty on a box that does not fit.
    std::vector<Box> Children(std::int64_t offset, std::int64_t end)
    {
        std::vector<Box> boxes;
        while (offset + 8 <= end) {
            unsigned char header[16];
            if (!Read(offset, header, 8))
                return {};
            Box box;
            std::memcpy(box.type, header + 4, 4);
            std::uint64_t size = BigEndian(header, 4);
            std::int64_t body = offset + 8;
            if (size == 1) {
                if (!Read(offset + 8, header + 8, 8))
                    return {};
                size = BigEndian(header + 8, 8);
                body += 8;
            } else if (size == 0) {
                size = static_cast<std::uint64_t>(end - offset);
            }
            if (size < static_cast<std::uint64_t>(body - offset) || size > static_cast<std::uint64_t>(end - offset))
                return {};
            box.body = body;
            box.end = offset + static_cast<std::int64_t>(size);
            boxes.push_back(box);
            offset = box.end;
        }
        return boxes;
    }

    std::optional<Box> Child(const Box& parent, const char* type)
    {
        for (const Box& box : Children(parent.body, parent.end))
            if (std::memcmp(box.type, type, 4) == 0)
                return box;
        return std::nullopt;
    }

private:
    NewFile& file;
};

// A full box's field at offset after its version and flags: 4 bytes in version 0, 8 in version 1.
struct Field {
    std::int64_t offset;
    int bytes;
};

}  // namespace

bool WritesEditLists(const AVOutputFormat& format)
{
    if (format.priv_class == nullptr)
        return false;
    return av_opt_find(const_cast<const AVClass**>(&format.priv_class), "use_editlist", nullptr, 0,
                       AV_OPT_SEARCH_FAKE_OBJ) != nullptr;
}

bool EndEditLists(NewFile& file, const std::vector<std::optional<double>>& seconds)
{
    Boxes boxes(file);
    const std::int64_t size = file.Size();
    if (size < 0)
        return false;
    std::optional<Box> movie;
    for (const Box& box : boxes.Children(0, size)) {
        if (std::memcmp(box.type, "moov", 4) == 0)
            movie = box;
        // A fragmented file's fragments are presented past any edit list of its movie box.
        if (std::memcmp(box.type, "moof", 4) == 0)
            return false;
    }
    if (!movie)
        return false;
    const std::optional<Box> header = boxes.Child(*movie, "mvhd");
    unsigned char bytes[32];
    if (!header || !boxes.Read(header->body, bytes, 1))
        return false;
    // mvhd: version, flags, creation and modification times, timescale, duration.
    const int wide = bytes[0] == 1 ? 8 : 4;
    const Field movieDuration{header->body + 4 + 2 * wide + 4, wide};
    if (!boxes.Read(header->body + 4 + 2 * wide, bytes, 4))
        return false;
    const std::uint64_t timescale = BigEndian(bytes, 4);
    if (timescale == 0)
        return false;

    // Every change is worked out first, and written only once all of them are known.
    struct Change {
        Field field;
        std::uint64_t value;
    };
    std::vector<Change> changes;
    std::uint64_t longest = 0;
    std::size_t track = 0;
    for (const Box& box : boxes.Children(movie->body, movie->end)) {
        if (std::memcmp(box.type, "trak", 4) != 0)
            continue;
        const std::optional<Box> trackHeader = boxes.Child(box, "tkhd");
        if (!trackHeader || !boxes.Read(trackHeader->body, bytes, 1))
            return false;
        // tkhd: version, flags, creation and modification times, track id, reserved, duration.
        const int trackWide = bytes[0] == 1 ? 8 : 4;
        const Field trackDuration{trackHeader->body + 4 + 2 * trackWide + 8, trackWide};
        if (!boxes.Read(trackDuration.offset, bytes, static_cast<std::size_t>(trackWide)))
            return false;
        std::uint64_t duration = BigEndian(bytes, trackWide);
        const std::optional<double> wanted = track < seconds.size() ? seconds[track] : std::nullopt;
        ++track;
        if (wanted) {
            const std::optional<Box> edits = boxes.Child(box, "edts");
            const std::optional<Box> list = edits ? boxes.Child(*edits, "elst") : std::nullopt;
            if (!list || !boxes.Read(list->body, bytes, 8))
                return false;
            // elst: version, flags, entry count, then per entry its duration, media time and rate.
            const int listWide = bytes[0] == 1 ? 8 : 4;
            const std::uint64_t entries = BigEndian(bytes + 4, 4);
            const std::int64_t entrySize = 2 * listWide + 4;
            if (entries == 0 || list->body + 8 + static_cast<std::int64_t>(entries) * entrySize > list->end)
                return false;
            std::uint64_t before = 0;  // the edits before the last
            for (std::uint64_t i = 0; i + 1 < entries; ++i) {
                if (!boxes.Read(list->body + 8 + static_cast<std::int64_t>(i) * entrySize, bytes,
                                static_cast<std::size_t>(listWide)))
                    return false;
                before += BigEndian(bytes, listWide);
            }
            const Field last{list->body + 8 + static_cast<std::int64_t>(entries - 1) * entrySize, listWide};
            if (!boxes.Read(last.offset, bytes, static_cast<std::size_t>(listWide)))
                return false;
            const std::uint64_t lastDuration = BigEndian(bytes, listWide);
            const auto target = std::isfinite(*wanted)
                                    ? static_cast<std::uint64_t>(std::llround(std::max(*wanted, 0.0) * timescale))
                                    : UINT64_MAX;
            std::uint64_t presented = lastDuration;
            if (target > before && target - before < lastDuration) {
                presented = target - before;
                changes.push_back({last, presented});
            }
            // The track lasts as its edits do (a muxer may have stated less: FFmpeg 4 leaves out an
            // empty first edit).
            const std::uint64_t edited = before + presented;
            if (edited != duration && (trackWide == 8 || edited <= UINT32_MAX)) {
                duration = edited;
                changes.push_back({trackDuration, duration});
            }
        }
        longest = std::max(longest, duration);
    }
    changes.push_back({movieDuration, longest});
    for (const Change& change : changes) {
        PutBigEndian(bytes, change.field.bytes, change.value);
        if (!boxes.Write(change.field.offset, bytes, static_cast<std::size_t>(change.field.bytes)))
            return false;
    }
    return true;
}

}  // namespace Ombrix::Tools
