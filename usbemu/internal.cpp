#include "internal.h"

#include <cstdio>
#include <cstdlib>

namespace usbemu {

[[noreturn]] void fail(const std::string &what, GError *error)
{
    fprintf(stderr, "usbemu: %s%s%s\n", what.c_str(), error ? ": " : "", error ? error->message : "");
    abort();
}

std::string padded(int number)
{
    char text[8];
    snprintf(text, sizeof text, "%03d", number);
    return text;
}

} // namespace usbemu
