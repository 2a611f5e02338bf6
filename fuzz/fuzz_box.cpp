// The box cursor: walks every box of the input, entering super-boxes, and
// reads each content in small steps.
#include "fuzz_memory.h"
#include "j2k_box.h"

#include <cstddef>
#include <cstdint>

namespace {

void walk(j2k::InputBox& box)
{
    uint8_t buffer[64];
    while (box.read(buffer, sizeof buffer) > 0) {
    }
    if (box.getContentLength() > 0)
        box.seekContent(box.getContentLength() / 2);
    if (!box.isSuperBox())
        return;
    j2k::InputBox child;
    for (bool open = child.openFirstChild(box); open; open = child.openNext())
        walk(child);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    hcfuzz::InputSource source(data, size);
    j2k::InputBox box;
    for (bool open = box.openFirst(&source); open; open = box.openNext())
        walk(box);
    return 0;
}
