// Container forms: chapter tracks, cover pictures, default tracks, aspect ratios.

#include "tools/lossless-remux/writing/ContainerForms.h"
#include "tools/lossless-remux/writing/ContainerRules.h"

#include <cstring>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace Ombrix::Tools {

namespace {

// Null for any other codec, in which case MakePictureAttachment names the file plain "cover". The
// four codecs are those PictureAsAttachment accepts; keep the two lists alike.
const char* PictureExtension(AVCodecID codec)
{
    switch (codec) {
    case AV_CODEC_ID_MJPEG:
        return "jpg";
    case AV_CODEC_ID_PNG:
        return "png";
    case AV_CODEC_ID_GIF:
        return "gif";
    case AV_CODEC_ID_TIFF:
        return "tif";
    default:
        return nullptr;
    }
}

// A cover counts as the video it is, in whatever form the container keeps it.
int KindOf(const AVStream& stream)
{
    // The flag is looked at before the codec type, so a cover already turned into an attachment
    // still counts as video while it keeps the flag.
    return (stream.disposition & AV_DISPOSITION_ATTACHED_PIC) ? AVMEDIA_TYPE_VIDEO : stream.codecpar->codec_type;
}

}  // namespace

// Recognizes the track by what the mov demuxer does to a text track it has read as chapters: it
// makes it binary data and sets it to be discarded. Ask before changing discard on the input's
// streams. The name is searched, not compared, because that demuxer's name is a list of several
// formats.
bool IsChapterTrack(const AVFormatContext& input, unsigned index)
{
    const AVStream& stream = *input.streams[index];
    return std::strstr(input.iformat->name, "mov") != nullptr && stream.codecpar->codec_type == AVMEDIA_TYPE_DATA &&
           stream.codecpar->codec_id == AV_CODEC_ID_BIN_DATA && stream.discard == AVDISCARD_ALL &&
           input.nb_chapters > 0;
}

bool PictureAsAttachment(const AVOutputFormat& format, int codec)
{
    const bool shownAsCover =
        codec == AV_CODEC_ID_MJPEG || codec == AV_CODEC_ID_PNG || codec == AV_CODEC_ID_GIF || codec == AV_CODEC_ID_TIFF;
    return shownAsCover && RulesOf(format.name).coverAsAttachment;
}

// False means that memory ran out. An input without picture data answers true and leaves output
// untouched, so true alone does not say that an attachment was made.
bool MakePictureAttachment(const AVStream& input, AVStream& output)
{
    AVCodecParameters& parameters = *output.codecpar;
    const AVPacket& picture = input.attached_pic;
    if (picture.size <= 0)
        return true;
    // An attachment's content travels in extradata, not in packets, so what the codec kept there
    // has to go. The size is set to 0 at once, so that a failed allocation leaves no size without
    // data.
    av_freep(&parameters.extradata);
    parameters.extradata_size = 0;
    parameters.extradata =
        static_cast<std::uint8_t*>(av_mallocz(static_cast<std::size_t>(picture.size) + AV_INPUT_BUFFER_PADDING_SIZE));
    if (parameters.extradata == nullptr)
        return false;
    std::memcpy(parameters.extradata, picture.data, static_cast<std::size_t>(picture.size));
    parameters.extradata_size = picture.size;
    parameters.codec_type = AVMEDIA_TYPE_ATTACHMENT;
    parameters.codec_tag = 0;
    // A name or type that the stream already carries is kept; only a missing one is made up, such
    // as cover.png with image/png.
    if (av_dict_get(output.metadata, "filename", nullptr, 0) == nullptr) {
        const char* extension = PictureExtension(parameters.codec_id);
        const std::string name = extension != nullptr ? std::string("cover.") + extension : std::string("cover");
        if (av_dict_set(&output.metadata, "filename", name.c_str(), 0) < 0)
            return false;
    }
    if (av_dict_get(output.metadata, "mimetype", nullptr, 0) == nullptr) {
        const AVCodecDescriptor* codec = avcodec_descriptor_get(parameters.codec_id);
        const char* mime =
            codec != nullptr && codec->mime_types != nullptr ? codec->mime_types[0] : "application/octet-stream";
        if (av_dict_set(&output.metadata, "mimetype", mime, 0) < 0)
            return false;
    }
    return true;
}

void MakeAttachedPicture(AVStream& output)
{
    // A null value removes the entry from the dictionary.
    av_dict_set(&output.metadata, "filename", nullptr, 0);
    av_dict_set(&output.metadata, "mimetype", nullptr, 0);
}

// The first pass counts the streams of each kind and notes whether one is marked default; the
// second marks the first suitable one where none was. It needs at least two of a kind. A cover
// counts but is not chosen: with a cover and one film track, the film track is marked.
void MarkDefaultStreams(AVFormatContext& output)
{
    int streams[AVMEDIA_TYPE_NB] = {};
    bool marked[AVMEDIA_TYPE_NB] = {};
    for (unsigned i = 0; i < output.nb_streams; ++i) {
        const AVStream& stream = *output.streams[i];
        const int type = KindOf(stream);
        // An unknown type is -1 and would index outside the arrays.
        if (type < 0 || type >= AVMEDIA_TYPE_NB)
            continue;
        ++streams[type];
        marked[type] = marked[type] || (stream.disposition & AV_DISPOSITION_DEFAULT);
    }
    for (unsigned i = 0; i < output.nb_streams; ++i) {
        AVStream& stream = *output.streams[i];
        const int type = KindOf(stream);
        if (type < 0 || type >= AVMEDIA_TYPE_NB || streams[type] < 2 || marked[type] ||
            (stream.disposition & AV_DISPOSITION_ATTACHED_PIC))
            continue;
        stream.disposition |= AV_DISPOSITION_DEFAULT;
        marked[type] = true;
    }
}

void CarryAspectRatio(const AVStream& input, AVStream& output)
{
    const AVRational ratio =
        input.sample_aspect_ratio.num > 0 ? input.sample_aspect_ratio : output.codecpar->sample_aspect_ratio;
    // Both fields get the same value, because libavformat refuses to write a header when the
    // stream's ratio and its codec parameters' ratio disagree. The input stream's ratio wins if it
    // is set.
    output.sample_aspect_ratio = ratio;
    output.codecpar->sample_aspect_ratio = ratio;
}

}  // namespace Ombrix::Tools
