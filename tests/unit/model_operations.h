// The model one coding operation at a time, for the tests that look at it
// in the middle of a symbol (the table of one context under the exclusion
// that the escapes above it left, the marks of an escape): the state a
// coding step keeps in its locals (the order it has reached and the symbols
// excluded so far) kept here between calls, over the visits the steps are
// made of (model_internal.h). Whole symbols are coded through the real steps
// (encode_step.h, decode_step.h) with the coders of step_coders.h. The
// reference model (reference_model.h) has the same functions, so a test runs
// on both.
#ifndef ZOV_TESTS_MODEL_OPERATIONS_H
#define ZOV_TESTS_MODEL_OPERATIONS_H

#include <cstdint>
#include <functional>

#include "common/symbol_range.h"
#include "model/model_internal.h"

namespace zov::model_operations {

struct OperatedModel {
    model::ContextModel model;
    int currentOrder = model::MAX_ORDER;
    model::Exclusion exclusion;
};

bool initModel(OperatedModel& operated, std::uint16_t countLimit);
void freeModel(OperatedModel& operated);

// Compressor side: the range of `symbol` in the context of currentOrder, or
// of the escape from it. Returns 1 for an escape (currentOrder has dropped by
// one), 0 for the symbol's own range.
int rangeForSymbol(OperatedModel& operated, int symbol, SymbolRange& range);
// Decompressor side: range.total for the context of currentOrder; then the
// symbol whose range holds a target below it (a byte value, SYMBOL_EOF,
// SYMBOL_FLUSH, ESCAPE with currentOrder dropped, or DAMAGED).
void buildCurrentTable(OperatedModel& operated, SymbolRange& range);
int decodeSymbol(OperatedModel& operated, std::uint16_t target, SymbolRange& range);
// After a symbol is coded: count it (false when memory ran out), reset the
// order and the exclusion; then move the contexts on.
bool updateModel(OperatedModel& operated, int symbol);
bool advanceContexts(OperatedModel& operated, int symbol);

bool exclusionFlag(const OperatedModel& operated, int byteValue);
// What SYMBOL_FLUSH does to the model.
void halveAll(OperatedModel& operated);

// The cumulative table of the context of currentOrder (orders -2 to 3) as
// the format defines it: entry 0 the total, entry i + 1 the sum of the counted
// entries from i on, entry L + 2 zero. Runs the same halving and marking as a
// coding step. Returns L, the last index.
int buildCumulativeTable(OperatedModel& operated, std::uint16_t table[258]);

// The model's inspection, on the model inside.
void visitContexts(const OperatedModel& operated, const std::function<void(const model::ContextView&)>& visit);
model::ContextView currentContext(const OperatedModel& operated, int order);
bool setContextEntries(OperatedModel& operated, int order, const std::uint8_t* symbols, const std::uint8_t* counts,
                       int length);

}  // namespace zov::model_operations

#endif
