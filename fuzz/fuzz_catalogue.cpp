// The catalogue server's answers: the input is served as the answer to each
// browse request (catalogue, folder and image lists, and an image's
// description) and parsed as the harvester parses them.
#include "hc_stream.h"
#include "hv_client.h"

#include <cstddef>
#include <cstdint>

using namespace Halcyra;

namespace {

// A client whose downloads answer with the fuzzer's input.
class InputClient : public HCCSClient {
public:
    int32_t download(const char* url, HCIOStreamInf* stream) override
    {
        (void)url;
        return size == 0 || stream->write(data, uint32_t(size)) == size ? 0 : 1;
    }
    const uint8_t* data = nullptr;
    size_t size = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static InputClient client;
    client.data = data;
    client.size = size;
    HvItemList list;
    client.getCatalogs(list);
    client.getImages("c", "f", list);
    ImageInfo info;
    client.getItemInfo("c", "i", info);
    return 0;
}
