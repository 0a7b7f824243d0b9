// A small XA-ADPCM encoder for test sectors, with its own decoder arithmetic: it keeps the exact
// samples a decoder must reproduce (the reconstruction), so a decoded sector can be checked to the
// integer. Raw sectors carry sync, a Mode 2 header and the subheader twice.
#pragma once

#include <cstdint>
#include <vector>

namespace velmora::test {

struct XaChannel {
    int32_t h1 = 0, h2 = 0;
};

// One sample as a decoder computes it from a nibble (-8..7) and the unit's parameter byte.
int16_t xa_reference_sample(int32_t nibble, uint8_t param, XaChannel& ch);

// The PCM a decoder yields for the 18 sound groups at raw bytes 24..2327 (stereo: left, right
// interleaved; mono: one channel).
std::vector<int16_t> xa_reference_decode(const uint8_t* raw, bool stereo, XaChannel& left, XaChannel& right);

// A raw XA sector at lba. pcm holds 4,032 mono samples or 2,016 interleaved stereo frames; each
// 28-sample unit takes the filter and range that fit it best. recon receives what a decoder must
// produce (same layout as pcm); the channels carry across sectors like a decoder's histories.
std::vector<uint8_t> xa_encode_sector(uint32_t lba, uint8_t file, uint8_t channel, uint8_t submode, uint8_t coding,
                                      const std::vector<int16_t>& pcm, XaChannel& left, XaChannel& right,
                                      std::vector<int16_t>* recon);

// A raw sector with the given subheader and raw bytes 24..2351 taken from body (zeros past its end).
std::vector<uint8_t> raw_xa_sector(uint32_t lba, const uint8_t subheader[4], const std::vector<uint8_t>& body);

// A sine-ish test signal: count samples of period `period` and amplitude amp, phase-shifted.
std::vector<int16_t> test_tone(int count, int period, int amp, int phase);

}  // namespace velmora::test
