// The table of output containers.

#include "tools/lossless-remux/writing/ContainerRules.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace Ombrix::Tools {

namespace {

// Keeps one table of output containers and answers questions from it. Each row starts from the
// defaults set in ContainerRules, and MakeTable changes only the fields in which that container
// differs. The table is built on first use and not changed afterwards, so the references and names
// handed out stay valid. RulesOf looks a row up by muxer name, and SuggestedContainers picks the
// rows with a suggestion number and sorts them by it.
ContainerRules Row(const char* name)
{
    ContainerRules rules;
    rules.name = name;
    return rules;
}

// push_back stores a copy of the row, so each field has to be set before its row is pushed; a
// later change to the local variable would not reach the table.
std::vector<ContainerRules> MakeTable()
{
    std::vector<ContainerRules> table;
    ContainerRules matroska = Row("matroska");
    matroska.streams = matroska.storesPackets = matroska.coverAsAttachment = matroska.codecDelayOffTimes = true;
    matroska.suggestion = 1;
    table.push_back(matroska);
    ContainerRules webm = Row("webm");
    // Unlike matroska, this row leaves coverAsAttachment false and suggestion 0, so WebM is never
    // among the containers offered.
    webm.streams = webm.storesPackets = webm.codecDelayOffTimes = true;
    table.push_back(webm);
    ContainerRules nut = Row("nut");
    nut.streams = nut.storesPackets = nut.increasingKeyPts = true;
    nut.suggestion = 2;
    table.push_back(nut);
    ContainerRules mp4 = Row("mp4");
    mp4.storesPackets = true;
    mp4.suggestion = 3;
    table.push_back(mp4);
    ContainerRules mov = Row("mov");
    mov.storesPackets = mov.quickTimeAudio = true;
    mov.suggestion = 4;
    table.push_back(mov);
    // These muxers share one set of rules. quickTimeAudio stays false here, as it does for mp4;
    // only the mov row sets it.
    for (const char* name : {"ipod", "3gp", "3g2", "psp", "ismv", "f4v"}) {
        ContainerRules family = Row(name);
        family.storesPackets = true;
        table.push_back(family);
    }
    ContainerRules mpegts = Row("mpegts");
    mpegts.streams = true;
    // The stream types its writer knows; it writes any other codec as private data.
    for (const AVCodecID codec :
         {AV_CODEC_ID_MPEG1VIDEO,  AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_MPEG4, AV_CODEC_ID_H264,
          AV_CODEC_ID_HEVC,        AV_CODEC_ID_CAVS,       AV_CODEC_ID_AVS2,  AV_CODEC_ID_DIRAC,
          AV_CODEC_ID_VC1,         AV_CODEC_ID_MP2,        AV_CODEC_ID_MP3,   AV_CODEC_ID_AAC,
          AV_CODEC_ID_AAC_LATM,    AV_CODEC_ID_AC3,        AV_CODEC_ID_EAC3,  AV_CODEC_ID_DTS,
          AV_CODEC_ID_TRUEHD,      AV_CODEC_ID_OPUS,       AV_CODEC_ID_S302M, AV_CODEC_ID_DVB_SUBTITLE,
          AV_CODEC_ID_DVB_TELETEXT})
        mpegts.ownCodecs.push_back(codec);
    mpegts.suggestion = 5;
    table.push_back(mpegts);
    ContainerRules avi = Row("avi");
    avi.framesAsTicks = true;
    table.push_back(avi);
    ContainerRules wav = Row("wav");
    wav.cutsPcm = wav.rf64 = true;
    table.push_back(wav);
    ContainerRules flac = Row("flac");
    flac.joinable = false;
    table.push_back(flac);
    return table;
}

const std::vector<ContainerRules>& Table()
{
    // A function-local static is initialised once, even when several threads arrive together.
    static const std::vector<ContainerRules> table = MakeTable();
    return table;
}

}  // namespace

// The comparison is exact and minds case. A null or unknown name gets the shared default row,
// whose own name is "" and not the name asked for, so messages should not take the name from it.
const ContainerRules& RulesOf(const char* name)
{
    static const ContainerRules other = Row("");
    for (const ContainerRules& rules : Table())
        if (name != nullptr && std::strcmp(rules.name, name) == 0)
            return rules;
    return other;
}

std::vector<const char*> SuggestedContainers()
{
    std::vector<const ContainerRules*> offered;
    for (const ContainerRules& rules : Table())
        if (rules.suggestion > 0)
            offered.push_back(&rules);
    // The suggestion numbers must differ from each other, since std::sort does not keep the order
    // of equal ones. The table gives matroska, nut, mp4, mov, mpegts.
    std::sort(offered.begin(), offered.end(),
              [](const ContainerRules* a, const ContainerRules* b) { return a->suggestion < b->suggestion; });
    std::vector<const char*> names;
    for (const ContainerRules* rules : offered)
        names.push_back(rules->name);
    return names;
}

}  // namespace Ombrix::Tools
