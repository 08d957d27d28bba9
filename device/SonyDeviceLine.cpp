// The line of a device: opening it, serving it on a thread or from the host's loop.
// (Placeholder until the line is built: every line operation says no line is open.)
#include "device/SonyDevice.h"
#include "machine/MachineDefs.h"

long CSonyDevice::Open(const char*) {
    return MACHERR_PORT_NOT_OPEN;
}

void CSonyDevice::Close() {}

unsigned char CSonyDevice::IsOpen() {
    return 0;
}

const char* CSonyDevice::LinePath() {
    return "";
}

const char* CSonyDevice::LineError() {
    return "";
}

long CSonyDevice::Start() {
    return MACHERR_PORT_NOT_OPEN;
}

void CSonyDevice::Stop() {}

unsigned char CSonyDevice::IsRunning() {
    return 0;
}

std::intptr_t CSonyDevice::PollHandle() {
    return -1;
}

long CSonyDevice::Service() {
    return MACHERR_PORT_NOT_OPEN;
}

std::uint64_t CSonyDevice::NowUs() {
    return 0;
}

void CSonyDevice::RunThread(void*) {}
