/* Preloaded by bench/same-output.sh: libavutil's random seed fixed, so that a Matroska file's UIDs
 * are the same in every run and two builds' outputs can be compared byte for byte. */
#include <stdint.h>

uint32_t av_get_random_seed(void);

uint32_t av_get_random_seed(void)
{
    return 0x5EED5EEDu;
}
