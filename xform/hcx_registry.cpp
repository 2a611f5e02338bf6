/*
 * A global registry maps (source, destination) colour-space pairs to factories, with one separate
 * identity factory for pairs that have no conversion. Registration takes ownership, and a later
 * factory for the same pair replaces and deletes the earlier one. A lookup tries the exact pair
 * first. Only when no factory is registered for it does it fall back to the identity factory, and
 * only for same-space pairs or YIQ and YIQK to grey. The state is two global pointers with no
 * locking.
 */
#include "hcx_registry.h"

#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace Halcyra {

namespace {

using FactoryMap = std::map<std::string, std::unique_ptr<ColorSpaceTransformerFactory>>;

// Plain pointers, zero before any constructor runs: filling the registry
// from another library-load constructor does not depend on the order in
// which constructors run.
FactoryMap* g_factories = nullptr;
// Owned here; it is replaced or deleted only through setIdentityTransformerFactory.
ColorSpaceTransformerFactory* g_identity = nullptr;

// Codes 3 and 5, for example, give "3.to.5"; 32 bytes fit two ints and the separator.
std::string keyOf(HCIColorSpaceCode source, HCIColorSpaceCode destination)
{
    char key[32];
    std::snprintf(key, sizeof key, "%d.to.%d", static_cast<int>(source), static_cast<int>(destination));
    return key;
}

} // namespace

void registerColorSpaceTransformer(ColorSpaceTransformerFactory* factory)
{
    // Taken into a unique_ptr at once, so the factory is deleted if the map allocation throws. A
    // null factory is ignored.
    std::unique_ptr<ColorSpaceTransformerFactory> owned(factory);
    if (!owned)
        return;
    try {
        if (!g_factories)
            g_factories = new FactoryMap;
        (*g_factories)[keyOf(owned->sourceColorSpace(), owned->destinationColorSpace())] = std::move(owned);
    } catch (const std::bad_alloc&) {
        throwOutOfMemory();
    }
}

void setIdentityTransformerFactory(ColorSpaceTransformerFactory* factory)
{
    delete g_identity;
    g_identity = factory;
}

ImageTransformer* lookupColorSpaceTransformer(const ImageBufferInfo& destination, const ImageBufferInfo& source)
{
    const HCIColorSpaceCode from = source.colorSpace();
    const HCIColorSpaceCode to = destination.colorSpace();
    if (g_factories) {
        try {
            const auto found = g_factories->find(keyOf(from, to));
            // When a factory is registered for the pair, its result is returned as is, even null
            // for unserved sample types; the identity fallback is not tried.
            if (found != g_factories->end())
                return found->second->create(destination, source);
        } catch (const std::bad_alloc&) {
            return nullptr; // the key text could not be made
        }
    }
    // YIQ and YIQK to grey count as identity pairs, as do same-space pairs.
    const bool eligible = from == to || (to == HCI_CS_GREY && (from == HCI_CS_YIQ || from == HCI_CS_YIQK));
    if (eligible && g_identity)
        return g_identity->create(destination, source);
    return nullptr;
}

void clearColorSpaceTransformers()
{
    // Deletes the identity factory and resets its pointer before the map and its factories are
    // deleted.
    setIdentityTransformerFactory(nullptr);
    delete g_factories;
    g_factories = nullptr;
}

void registerColorSpaceTransformers()
{
    try {
        // The colour-space conversions join here as they are built.
        setIdentityTransformerFactory(new XColorSpaceTransformerFactory<IdentityImp>);
    } catch (const std::bad_alloc&) {
        throwOutOfMemory();
    }
}

void unregisterColorSpaceTransformers()
{
    clearColorSpaceTransformers();
}

} // namespace Halcyra
