#pragma once
// Each container's own forms for what is no plain stream of packets: the text track an MP4 keeps
// its chapters in, a cover picture (a Matroska attachment; an MP4, MOV or MP3 attached picture),
// the default track of each kind, and a video stream's sample aspect ratio.

struct AVFormatContext;
struct AVOutputFormat;
struct AVStream;

namespace Ombrix::Tools {

// Whether input stream index is the text track an MP4 or MOV holds its chapters in: libavformat
// reads the chapters from it and hands none of its packets out (it marks the stream discarded).
// Such a stream goes into every output as its chapters, never as a data stream of its own.
bool IsChapterTrack(const AVFormatContext& input, unsigned index);

// Whether format keeps a cover picture of codec (a stream of the attached-picture kind) as an
// attachment (Matroska, for the picture codecs its readers show as covers again: JPEG, PNG, GIF,
// TIFF), rather than as the attached picture whose one packet its muxer stores (MP4, MOV, MP3;
// other containers store it as a video stream of one frame).
bool PictureAsAttachment(const AVOutputFormat& format, int codec);

// Turns output, an attached picture whose parameters are set, into an attachment that holds
// input's picture: its bytes, its file name and MIME type (input's "filename" and "mimetype" tags,
// else "cover" with the codec's extension, and the codec's MIME type). False when memory runs out.
bool MakePictureAttachment(const AVStream& input, AVStream& output);

// Makes output an attached picture in a container that keeps covers so (MP4, MP3, ...): the file
// name and MIME type of an attachment have no place there and are left out.
void MakeAttachedPicture(AVStream& output);

// ffmpeg's rule, which its users expect: of each kind that has several streams (a cover counts as
// video) and none marked default, the first (no cover) becomes the default one. A transport stream marks
// none; Matroska and MP4 readers then play the first of each kind.
void MarkDefaultStreams(AVFormatContext& output);

// The aspect ratio of output's samples, stated once for the stream and its codec parameters (the
// muxer refuses them differing): the container's where input states one, else the codec's.
void CarryAspectRatio(const AVStream& input, AVStream& output);

}  // namespace Ombrix::Tools
