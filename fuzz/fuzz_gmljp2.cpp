// The GMLJP2 reader over an in-memory JP2: the file's boxes, its GML
// associations and root instance, and the georeference of each codestream's
// reader (which also reads the metadata boxes). Nothing is decoded.
#include "GMLJP2ReaderManager.h"
#include "JPCReader.h"
#include "Jpeg2000ReaderSource.h"
#include "hc_stream.h"
#include "hc_xmlPlatform.h"

#include <cstddef>
#include <cstdint>

using namespace Halcyra;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Held for the whole run, so that each input does not start and stop
    // the XML library.
    startXMLPlatform(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    HCIOMemStream stream;
    if (stream.initialize(const_cast<uint8_t*>(data), uint32_t(size)) != 0 || stream.open() != 0)
        return 0;
    auto* source = new Jpeg2000ReaderStreamSource;
    if (source->open(&stream, nullptr) != 0) {
        delete source;
        return 0;
    }
    HCIRefPtr<GMLJP2ReaderManager> manager;
    manager.adopt(GMLJP2ReaderManager::create());
    if (!manager || manager->open(source, true, false) != 0)
        return 0;
    manager->validateGMLData();
    for (uint32_t index = 0; index < 4 && manager->getImageInfo(index); ++index) {
        JPCReader* reader = nullptr;
        if (manager->createReader(index, reader) == 0 && reader)
            reader->release();
    }
    return 0;
}
