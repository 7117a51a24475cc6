#pragma once
// The bit rates of the MPEG audio frame header, in one place for the readers, the decoders,
// the encoder and the stream framer. Constant data; any thread.

// [kbit/s] by version group (0 MPEG-1, 1 the lower sampling frequencies of MPEG-2 and 2.5),
// layer (I, II, III) and the header's bit-rate index; index 0 (free format) and 15 give 0.
inline constexpr int kMpegAudioKbps[2][3][16] = {
    { { 0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0 },
        { 0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0 },
        { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0 } },
    { { 0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0 },
        { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0 },
        { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0 } },
};

// layer 1 to 3; 0 for anything outside the table.
constexpr int mpeg_audio_kbps(bool mpeg1, int layer, int index)
{
    if (layer < 1 || layer > 3 || index < 0 || index > 15)
        return 0;
    return kMpegAudioKbps[mpeg1 ? 0 : 1][layer - 1][index];
}

// The Layer II rates an encoder can be set to: choice 0 to 13 is header index 1 to 14.
constexpr int kMpegLayer2Choices = 14;
constexpr int mpeg_layer2_choice_kbps(bool mpeg1, int choice)
{
    return choice < 0 || choice >= kMpegLayer2Choices ? 0 : mpeg_audio_kbps(mpeg1, 2, choice + 1);
}
