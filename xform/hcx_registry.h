// Raster transformers: the factories of the colour-space converters and the
// process-wide registry that maps a pair of colour spaces to a factory.
//
// The registry is filled at process attach and emptied at process detach,
// one thread at a time, before and after every lookup; lookups only read it
// and may run from any number of threads at once.
#pragma once

#include "hcx_transformer.h"

#include <cstdint>

namespace Halcyra {

// Makes converters for a destination and a source description.
class TransformerFactory {
public:
    virtual ~TransformerFactory() = default;
    // A new converter (the caller owns it), or null.
    virtual ImageTransformer* create(const ImageBufferInfo& destination, const ImageBufferInfo& source) = 0;
};

class ColorSpaceTransformerFactory : public TransformerFactory {
public:
    virtual HCIColorSpaceCode destinationColorSpace() = 0;
    virtual HCIColorSpaceCode sourceColorSpace() = 0;
};

// Makes the converter Imp::Transformer<D, S>, with D and S chosen by
// the descriptions' sample types; null for other types and whenever memory
// runs out.
template <class D, class S, template <class, class> class Transformer>
ImageTransformer* makeTransformer()
{
    try {
        return new (std::nothrow) Transformer<D, S>();
    } catch (...) {
        return nullptr; // a converter's own allocations failed
    }
}

// A factory of one conversion for 8-bit destinations only. Imp names the
// conversion: its two colour-space codes (kSource, kDestination) and its
// converter template (Imp::template Transformer<D, S>).
template <class Imp>
class SlimColorSpaceTransformerFactory : public ColorSpaceTransformerFactory {
public:
    ImageTransformer* create(const ImageBufferInfo& destination, const ImageBufferInfo& source) override
    {
        return make(destination, source);
    }
    HCIColorSpaceCode destinationColorSpace() override { return Imp::kDestination; }
    HCIColorSpaceCode sourceColorSpace() override { return Imp::kSource; }

    virtual ImageTransformer* make(const ImageBufferInfo& destination, const ImageBufferInfo& source)
    {
        if (destination.sampleType != HCX_UINT8)
            return nullptr;
        return makeFrom<uint8_t>(source);
    }

protected:
    template <class D>
    static ImageTransformer* makeFrom(const ImageBufferInfo& source)
    {
        switch (source.sampleType) {
        case HCX_UINT8: return makeTransformer<D, uint8_t, Imp::template Transformer>();
        case HCX_UINT16: return makeTransformer<D, uint16_t, Imp::template Transformer>();
        case HCX_FLOAT: return makeTransformer<D, float, Imp::template Transformer>();
        default: return nullptr;
        }
    }
};

// The factory the registry holds: all nine sample-type pairs.
template <class Imp>
class XColorSpaceTransformerFactory : public SlimColorSpaceTransformerFactory<Imp> {
public:
    ImageTransformer* make(const ImageBufferInfo& destination, const ImageBufferInfo& source) override
    {
        using Base = SlimColorSpaceTransformerFactory<Imp>;
        switch (destination.sampleType) {
        case HCX_UINT8: return Base::template makeFrom<uint8_t>(source);
        case HCX_UINT16: return Base::template makeFrom<uint16_t>(source);
        case HCX_FLOAT: return Base::template makeFrom<float>(source);
        default: return nullptr;
        }
    }
};

// The identity conversion: within one colour space (or grey from YIQ or
// YIQK); held apart from the keyed factories.
struct IdentityImp {
    static constexpr HCIColorSpaceCode kSource = HCI_CS_NONE;
    static constexpr HCIColorSpaceCode kDestination = HCI_CS_NONE;
    template <class D, class S>
    using Transformer = IdentityTransformer<D, S>;
};

// Takes ownership. Registers under "<source>.to.<destination>", replacing
// (and freeing) a factory already there. HCUtilException 8 when memory runs
// out (the factory is freed then).
void registerColorSpaceTransformer(ColorSpaceTransformerFactory* factory);
// Takes ownership; frees the previous identity factory.
void setIdentityTransformerFactory(ColorSpaceTransformerFactory* factory);
// A new converter from source to destination (the caller owns it), or null:
// the registered factory of the pair (its null answer included), else the
// identity factory for equal colour spaces or grey from YIQ or YIQK.
ImageTransformer* lookupColorSpaceTransformer(const ImageBufferInfo& destination, const ImageBufferInfo& source);
// Frees every factory, the identity one included.
void clearColorSpaceTransformers();
// Registers the conversions this library carries, then the identity
// factory. HCUtilException 8 when memory runs out; what was registered
// until then stays.
void registerColorSpaceTransformers();
void unregisterColorSpaceTransformers();

} // namespace Halcyra
