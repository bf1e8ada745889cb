// The read-ahead in the browser build, which has no threads: nothing is read ahead, every read is
// made by the load itself (one effect type per animation frame).
#include "assets/read_ahead.h"

void read_ahead_picture(const char*, PictureLayout, PictureVoice) {}
void read_ahead_model(const char*) {}
void read_ahead_bytes(const char*) {}
void read_ahead_work(void (*)(void*), void*) {}
bool read_ahead_take_work(void (*)(void*), void*) {
    return false;
}
bool read_ahead_hand_over(void (*)(void*), void*) {
    return false;
}
void read_ahead_start() {}
bool read_ahead_running() {
    return false;
}
bool read_ahead_take_picture(const char*, PictureLayout, PictureVoice, DecodedPicture*) {
    return false;
}
bool read_ahead_take_model(const char*, ModelRead*) {
    return false;
}
bool read_ahead_take_bytes(const char*, PictureBytes*) {
    return false;
}
void read_ahead_wait_for_extractions() {}
void read_ahead_hand_extractor_on(void (*)()) {}
void read_ahead_wait_for_extractor() {}
void read_ahead_end() {}
ReadAheadMisses read_ahead_misses() {
    return ReadAheadMisses{0, 0};
}
void read_ahead_allow(bool) {}
