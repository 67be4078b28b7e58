// A control library whose self-registration answers the code in TALUVO_TEST_SELFREG (hexadecimal).
#include <cstdint>
#include <cstdlib>

extern "C" __attribute__((visibility("default"))) std::int32_t DllRegisterServer() {
    const char* code = std::getenv("TALUVO_TEST_SELFREG");
    return code ? std::int32_t(std::strtoul(code, nullptr, 16)) : 0;
}
