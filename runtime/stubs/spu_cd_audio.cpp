// Neutral CD-audio input ring of the sound processor until it lands: nothing is kept.

extern "C" void spu_cd_audio_reset(void) {}
