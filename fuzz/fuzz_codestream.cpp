// The codestream-header parser: SIZ, COD, COC, QCD, QCC of the main header
// and the tile-part headers, then every attribute it answers.
#include "fuzz_memory.h"
#include "j2k_codestream.h"

#include <cstddef>
#include <cstdint>

namespace {

const char* const kAttributes[] = {
    "Ssize", "Sorigin", "Stiles", "Stile_origin", "Scomponents", "Sdims", "Sprecision", "Ssigned", "Ssampling",
    "Clayers", "Corder", "Cycc", "Cuse_sop", "Cuse_eph", "Clevels", "Ckernels", "Creversible", "Cuse_precincts",
    "Cblk", "Cmodes", "Cprecincts", "Qguard", "Qabs_ranges",
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    hcfuzz::InputSource source(data, size);
    j2k::CodestreamHeader header;
    if (!header.parse(&source, 0, -1, true))
        return 0;
    const int components = header.getNumComponents();
    // Every record an attribute has, and one past the last, for a few
    // components and the main value.
    for (const char* name : kAttributes)
        for (int component = -1; component < components && component < 4; ++component)
            for (int record = 0; record < 200; ++record) {
                int value = 0;
                header.getAttribute(name, record, 1, component, value);
                if (!header.getAttribute(name, record, 0, component, value))
                    break;
            }
    return 0;
}
