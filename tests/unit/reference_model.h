// A second implementation of the context model, for tests only. It is kept
// deliberately plain: contexts are records with a list of entries and a table
// of child pointers, every table build computes all 258 words of the
// cumulative table, the exclusion mask is an array of 256 flags, and halving
// the model really walks the whole tree. It is slow, and meant to be easy to
// check line by line against the format; the fast model in src/model is
// compared with it.
//
// Its operations have the same names and shapes as those of the fast model
// (zov::model), so that a test written as a template runs on either one.
#ifndef ZOV_TESTS_UNIT_REFERENCE_MODEL_H
#define ZOV_TESTS_UNIT_REFERENCE_MODEL_H

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "common/symbol_range.h"
#include "model/model_internal.h"

namespace zov::reference {

using zov::SymbolRange;
using zov::model::ContextView;

constexpr int MAX_ORDER = 3;
constexpr int SYMBOL_EOF = -1;
constexpr int SYMBOL_FLUSH = -2;
constexpr int ESCAPE = 256;
constexpr unsigned HALVING_TOTAL = 0x3FFF;

// In the order -2 context, byte 2 stands for SYMBOL_FLUSH and byte 1 for
// SYMBOL_EOF.
struct SymbolEntry {
    std::uint8_t symbol = 0;
    std::uint8_t count = 0;
};

struct ContextNode {
    int lastIndex = -1;                    // index of the last entry; -1 when empty
    std::vector<ContextNode*> childTable;  // slot i: child for symbolList[i]; empty = absent
    std::vector<SymbolEntry> symbolList;   // lastIndex + 1 entries
    ContextNode* suffixLink = nullptr;     // one order lower; none for orders -1 and -2
};

struct ReferenceModel {
    ReferenceModel() = default;
    ReferenceModel(const ReferenceModel&) = delete;  // contexts point at each other
    ReferenceModel& operator=(const ReferenceModel&) = delete;

    std::deque<ContextNode> contexts;      // every context, in the order of creation
    ContextNode* contextTable[10] = {};    // orders -2..7 at indexes 0..9
    int currentOrder = MAX_ORDER;
    std::uint16_t cumulativeTable[258] = {};
    std::uint8_t exclusionMask[256] = {};
    std::uint16_t countLimit = 255;
};

// ContextTable[order]; throws std::logic_error outside orders -2..7.
ContextNode*& contextAt(ReferenceModel& model, int order);

// The context tree.
bool initModel(ReferenceModel& model, std::uint16_t countLimit);
void freeModel(ReferenceModel& model);
ContextNode* addChild(ReferenceModel& model, ContextNode& parent, std::uint8_t s, ContextNode* suffix);
ContextNode* findOrCreateContext(ReferenceModel& model, int k, ContextNode& node, std::uint8_t s);
bool advanceContexts(ReferenceModel& model, int symbol);

// Symbol probabilities.
void buildCumulativeTable(ReferenceModel& model, ContextNode& context);
int rangeForSymbol(ReferenceModel& model, int symbol, SymbolRange& range);
void buildCurrentTable(ReferenceModel& model, SymbolRange& range);
int decodeSymbol(ReferenceModel& model, std::uint16_t target, SymbolRange& range);

// Count update and scaling.
bool updateModel(ReferenceModel& model, int symbol);
void bumpSymbol(ReferenceModel& model, ContextNode& context, std::uint8_t s);
void halveContext(ContextNode& context);
void halveSubtree(ContextNode& context);
void halveAll(ReferenceModel& model);

// Inspection, with the same meaning as the fast model's.
void visitContexts(const ReferenceModel& model, const std::function<void(const ContextView&)>& visit);
ContextView currentContext(const ReferenceModel& model, int order);
bool exclusionFlag(const ReferenceModel& model, int byteValue);
int buildCumulativeTable(ReferenceModel& model, std::uint16_t table[258]);
bool setContextEntries(ReferenceModel& model, int order, const std::uint8_t* symbols,
                       const std::uint8_t* counts, int length);

}  // namespace zov::reference

#endif
