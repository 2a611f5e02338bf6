/*
 * Implements the status records and the process-wide status-data stack. Each static operation
 * works on the stack that install last stored in g_statusStack and does nothing when none is
 * installed. beginStatus starts a fresh list (dropping the last finished one) with a status record
 * first, pushString appends text records, and end moves the list being built to the finished slot
 * that lastStatus reads. Allocation failures become HCUtilException with HC_OUT_OF_MEMORY, never
 * std::bad_alloc.
 */
#include "hc_status.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace Halcyra {

namespace {
// Not owned here; only install changes it.
StatusDataStack* g_statusStack = nullptr;
}

HCUtilException::~HCUtilException() = default;

void throwOutOfMemory()
{
    throw HCUtilException(HC_OUT_OF_MEMORY);
}

Record::~Record() = default;

RecordString::RecordString(const char* text) : Record(kString)
{
    if (!text)
        return;
    // Freed with std::free in the destructor, matching strdup's malloc.
    m_text = strdup(text);
    if (!m_text)
        throwOutOfMemory();
}

RecordString::~RecordString()
{
    std::free(m_text);
}

StatusDataStack::StatusDataStack() = default;
StatusDataStack::~StatusDataStack() = default;

StatusDataStack* StatusDataStack::install(StatusDataStack* stack)
{
    StatusDataStack* previous = g_statusStack;
    g_statusStack = stack;
    return previous;
}

StatusDataStack* StatusDataStack::installed()
{
    return g_statusStack;
}

void StatusDataStack::startList()
{
    // Dropping the finished list first leaves lastStatus null from beginStatus until the next end.
    m_finished.reset();
    // The nothrow form turns a failed allocation into a null check, so it is reported as
    // HCUtilException 8.
    m_building.reset(new (std::nothrow) RecordList);
    if (!m_building)
        throwOutOfMemory();
}

void StatusDataStack::push(std::unique_ptr<Record> record)
{
    if (!m_building)
        return;
    try {
        m_building->push_back(std::move(record));
    } catch (const std::bad_alloc&) {
        throwOutOfMemory();
    }
}

void StatusDataStack::beginStatus(int32_t code)
{
    StatusDataStack* stack = g_statusStack;
    if (!stack)
        return;
    stack->startList();
    std::unique_ptr<Record> record(new (std::nothrow) RecordStatus(code));
    if (!record)
        throwOutOfMemory();
    stack->push(std::move(record));
}

void StatusDataStack::pushString(const char* text)
{
    StatusDataStack* stack = g_statusStack;
    if (!stack)
        return;
    std::unique_ptr<Record> record(new (std::nothrow) RecordString(text));
    if (!record)
        throwOutOfMemory();
    stack->push(std::move(record));
}

void StatusDataStack::end()
{
    StatusDataStack* stack = g_statusStack;
    if (!stack)
        return;
    // Leaves m_building null, so pushes before the next beginStatus are dropped by push.
    stack->m_finished = std::move(stack->m_building);
}

} // namespace Halcyra
