// The context model on small cases whose results are known: the initial
// tree and the first byte, the table build with exclusion and the escape
// count, the fixed contexts of orders -1 and -2, halving at the coder's limit,
// the count update, and halving the whole model. Every case runs on the fast
// model and on the plain reference model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

#include "model/model_internal.h"
#include "model/decode_step.h"
#include "model/encode_step.h"
#include "model_operations.h"
#include "step_coders.h"
#include "reference_model.h"

namespace {

using zov::SymbolRange;
using ContextModel = zov::model_operations::OperatedModel;
using zov::model::ContextView;
using zov::reference::ReferenceModel;

constexpr int MAX_ORDER = zov::model::MAX_ORDER;
constexpr int SYMBOL_EOF = zov::model::SYMBOL_EOF;
constexpr int SYMBOL_FLUSH = zov::model::SYMBOL_FLUSH;
constexpr int ESCAPE = zov::model::ESCAPE;

struct Entry {
    std::uint8_t symbol;
    std::uint8_t count;
};

// "a5 b3 c0": letters with their counts.
std::vector<Entry> parseEntries(const std::string& text) {
    std::vector<Entry> entries;
    std::size_t at = 0;
    while (at < text.size()) {
        if (text[at] == ' ') {
            ++at;
            continue;
        }
        const auto symbol = static_cast<std::uint8_t>(text[at++]);
        std::size_t used = 0;
        const int count = std::stoi(text.substr(at), &used);
        at += used;
        entries.push_back({symbol, static_cast<std::uint8_t>(count)});
    }
    return entries;
}

std::string hexByte(unsigned value) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

// The entries of a context as letters with counts, "a5 b3".
std::string letterEntries(const ContextView& view) {
    std::string text;
    for (int i = 0; i < view.length; ++i) {
        if (i) text += ' ';
        text += static_cast<char>(view.symbols[i]);
        text += std::to_string(view.counts[i]);
    }
    return text;
}

// A context with its history, its entries and which child slots are
// filled: "(00 41) 41:1+ 00:0" is the order-2 context of the bytes 00 41,
// with a child for 41 and none for 00.
std::string describe(const ContextView& view, bool withHistory = true) {
    std::string text;
    if (withHistory) {
        text = "(";
        for (int b = 0; b < view.order; ++b) {
            if (b) text += ' ';
            text += hexByte(view.history[b]);
        }
        text += ")";
    }
    for (int i = 0; i < view.length; ++i) {
        if (!text.empty()) text += ' ';
        text += hexByte(view.symbols[i]) + ":" + std::to_string(view.counts[i]);
        if (view.hasChild[i]) text += '+';
    }
    return text;
}

// What a model shows of the expected contexts: the reference keeps the
// format's child slots ('+') and contexts without entries; the fast model
// finds contexts from their bytes and keeps neither, as the coded data never
// sees them.
template <typename Model>
std::string visible(std::string text) {
    if constexpr (!std::is_same_v<Model, ContextModel>) return text;
    text.erase(std::remove(text.begin(), text.end(), '+'), text.end());
    return text;
}

template <typename Model>
std::vector<std::string> visible(const std::vector<std::string>& tree) {
    std::vector<std::string> shown;
    for (const std::string& context : tree)
        if (!std::is_same_v<Model, ContextModel> || context.find(':') != std::string::npos)
            shown.push_back(visible<Model>(context));
    return shown;
}

template <typename Model>
std::vector<std::string> treeOf(const Model& model) {
    std::vector<std::string> tree;
    visitContexts(model, [&](const ContextView& view) { tree.push_back(describe(view)); });
    return tree;
}

std::string describeRange(const SymbolRange& range) {
    return "[" + std::to_string(range.low) + "," + std::to_string(range.high) + ")/" +
           std::to_string(range.total);
}

std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <typename Model>
class ModelTest : public ::testing::Test {
protected:
    ~ModelTest() override { freeModel(model); }

    void start(std::uint16_t countLimit = 255) { ASSERT_TRUE(initModel(model, countLimit)); }

    void setEntries(int order, const std::vector<Entry>& entries) {
        std::vector<std::uint8_t> symbols, counts;
        for (const Entry& e : entries) {
            symbols.push_back(e.symbol);
            counts.push_back(e.count);
        }
        ASSERT_TRUE(setContextEntries(model, order, symbols.data(), counts.data(),
                                      static_cast<int>(entries.size())));
    }

    // Codes the symbol as the compressor does and learns from it; returns
    // every range handed out, escapes first. The fast model runs the
    // compressor's step.
    std::vector<SymbolRange> code(int symbol) {
        if constexpr (std::is_same_v<Model, ContextModel>) return rangesFor(symbol);
        const std::vector<SymbolRange> ranges = escapesAndRange(symbol);
        if (symbol == SYMBOL_EOF) return ranges;
        if (symbol == SYMBOL_FLUSH) halveAll(model);
        EXPECT_TRUE(updateModel(model, symbol));
        EXPECT_TRUE(advanceContexts(model, symbol));
        return ranges;
    }

    // code() for a byte, with the contexts left where they were, so that
    // the ones it was counted in are the current ones after it. (The fast
    // model finds its contexts from the last bytes; they are put back.)
    std::vector<SymbolRange> countInPlace(std::uint8_t byte) {
        if constexpr (std::is_same_v<Model, ContextModel>) {
            const std::uint32_t history = model.model.history;
            std::vector<SymbolRange> ranges = code(byte);
            model.model.history = history;
            return ranges;
        }
        const std::vector<SymbolRange> ranges = escapesAndRange(byte);
        EXPECT_TRUE(updateModel(model, byte));
        return ranges;
    }

    // The ranges of the symbol from the current order down, as the
    // compressor hands them out, for a look at one of them: the fast model
    // runs the compressor's step from order 3 (which counts the symbol, so
    // the caller prepares the model again before the next look).
    std::vector<SymbolRange> rangesFor(int symbol) {
        if constexpr (std::is_same_v<Model, ContextModel>) {
            zov::test_coders::RecordingCoder recorder;
            if (symbol >= 0) {
                const auto byte = static_cast<std::uint8_t>(symbol);
                EXPECT_TRUE(zov::encodeByte(model.model, recorder, &byte, &byte + 1));
            } else {
                zov::encodeControl(model.model, recorder, symbol);
            }
            return recorder.ranges;
        }
        return escapesAndRange(symbol);
    }

    // The decompressor's side from the current order down, with
    // target(total, k) the target in the k-th context visited: the symbol
    // decoded, and in `ranges` every range taken in. The fast model runs the
    // decompressor's step from order 3 (and asks for no target where a
    // context has nothing to count, whose escape takes [0, 1)).
    template <class Target>
    int decodeWith(Target target, std::vector<SymbolRange>& ranges) {
        if constexpr (std::is_same_v<Model, ContextModel>) {
            zov::test_coders::ChoosingCoder<Target> coder{target, {}};
            const int symbol = zov::decodeNext(model.model, coder);
            ranges = coder.ranges;
            return symbol;
        }
        int symbol;
        do {
            SymbolRange range;
            buildCurrentTable(model, range);
            symbol = decodeSymbol(model, static_cast<std::uint16_t>(target(range.total, ranges.size())), range);
            ranges.push_back(range);
        } while (symbol == ESCAPE && model.currentOrder >= -2 && ranges.size() < 10);
        return symbol;
    }

    // The reference's ranges for the symbol, one operation at a time.
    std::vector<SymbolRange> escapesAndRange(int symbol) {
        std::vector<SymbolRange> ranges;
        SymbolRange range;
        int escaped;
        do {
            escaped = rangeForSymbol(model, symbol, range);
            ranges.push_back(range);
        } while (escaped && ranges.size() < 10);
        return ranges;
    }

    // Escapes from the current context with a symbol that no context of
    // order 0 or more can code.
    void escapeOnce() {
        SymbolRange range;
        ASSERT_EQ(rangeForSymbol(model, SYMBOL_EOF, range), 1);
    }

    std::vector<int> flaggedValues() const {
        std::vector<int> values;
        for (int v = 0; v < 256; ++v)
            if (exclusionFlag(model, v)) values.push_back(v);
        return values;
    }

    Model model;
};

struct ModelNames {
    template <typename Model>
    static std::string GetName(int) {
        return std::is_same_v<Model, ContextModel> ? "Fast" : "Reference";
    }
};

using Models = ::testing::Types<ContextModel, ReferenceModel>;
TYPED_TEST_SUITE(ModelTest, Models, ModelNames);

// ---------------------------------------------------------------------------
// The context tree.

TYPED_TEST(ModelTest, StartsAsIfThreeZeroBytesHadBeenSeen) {
    this->start();
    EXPECT_EQ(treeOf(this->model),
              visible<TypeParam>(std::vector<std::string>{"() 00:0+", "(00) 00:0+", "(00 00) 00:0+", "(00 00 00)"}));
    EXPECT_EQ(this->model.currentOrder, MAX_ORDER);
    EXPECT_EQ(describe(currentContext(this->model, 0), false), visible<TypeParam>("00:0+"));
    EXPECT_EQ(describe(currentContext(this->model, 1), false), visible<TypeParam>("00:0+"));
    EXPECT_EQ(describe(currentContext(this->model, 2), false), visible<TypeParam>("00:0+"));
    EXPECT_EQ(currentContext(this->model, 3).length, 0);
    EXPECT_TRUE(this->flaggedValues().empty());
}

// The first byte escapes from every context (orders 0..2 hold only {0, 0},
// order 3 nothing) down to order -1, is counted in orders 0..3 and moves the
// contexts on. A byte other than 0 creates (s), (0 s) and (0 0 s); the byte 0
// finds its contexts in place.
TYPED_TEST(ModelTest, FirstByteCreatesItsContexts) {
    struct Case {
        int byte;
        std::vector<std::string> ranges;  // orders 3, 2, 1, 0, -1
        std::vector<std::string> tree;
        std::vector<std::string> current;  // orders 1, 2, 3
    };
    const Case cases[] = {
        {0x41,
         {"[0,1)/1", "[0,1)/1", "[0,1)/1", "[0,1)/1", "[190,191)/257"},
         {"() 41:1+ 00:0+", "(41)", "(00) 41:1+ 00:0+", "(00 41)", "(00 00) 41:1+ 00:0+", "(00 00 41)",
          "(00 00 00) 41:1"},
         {"", "", ""}},
        {0x00,
         {"[0,1)/1", "[0,1)/1", "[0,1)/1", "[0,1)/1", "[255,256)/257"},
         {"() 00:1+", "(00) 00:1+", "(00 00) 00:1+", "(00 00 00) 00:1"},
         {"00:1+", "00:1+", "00:1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("first byte " + hexByte(static_cast<unsigned>(c.byte)));
        this->start();
        const std::size_t contextsBefore = treeOf(this->model).size();
        std::vector<std::string> ranges;
        for (const SymbolRange& r : this->code(c.byte)) ranges.push_back(describeRange(r));
        EXPECT_EQ(ranges, c.ranges);
        EXPECT_EQ(treeOf(this->model), visible<TypeParam>(c.tree));
        for (int k = 1; k <= MAX_ORDER; ++k)
            EXPECT_EQ(describe(currentContext(this->model, k), false), visible<TypeParam>(c.current[k - 1]))
                << "order " << k;
        if constexpr (std::is_same_v<TypeParam, ReferenceModel>) {
            // Created lowest order first, and they are the current contexts.
            const auto& made = this->model.contexts;
            const std::size_t created = c.tree.size() - contextsBefore;
            ASSERT_EQ(made.size(), 6 + created);  // orders -2..3 at the start
            for (std::size_t n = 0; n < created; ++n)
                EXPECT_EQ(&made[6 + n], zov::reference::contextAt(this->model, static_cast<int>(n) + 1));
        }
    }
}

TYPED_TEST(ModelTest, ControlSymbolsLeaveTheTreeAlone) {
    this->start();
    for (char ch : std::string("abracadabra")) this->code(static_cast<unsigned char>(ch));
    const std::vector<std::string> tree = treeOf(this->model);
    std::vector<std::string> current;
    for (int k = 0; k <= MAX_ORDER; ++k) current.push_back(describe(currentContext(this->model, k), false));

    // Escape down to order -2, marking on the way, then count the flush symbol.
    SymbolRange range;
    while (rangeForSymbol(this->model, SYMBOL_FLUSH, range) == 1) {
    }
    EXPECT_EQ(this->model.currentOrder, -2);
    EXPECT_FALSE(this->flaggedValues().empty());
    EXPECT_TRUE(updateModel(this->model, SYMBOL_FLUSH));
    EXPECT_EQ(this->model.currentOrder, MAX_ORDER);
    EXPECT_TRUE(this->flaggedValues().empty());
    EXPECT_TRUE(advanceContexts(this->model, SYMBOL_FLUSH));
    EXPECT_TRUE(advanceContexts(this->model, SYMBOL_EOF));
    EXPECT_EQ(treeOf(this->model), tree);
    for (int k = 0; k <= MAX_ORDER; ++k)
        EXPECT_EQ(describe(currentContext(this->model, k), false), current[k]) << "order " << k;
}

// ---------------------------------------------------------------------------
// The table build.

// A context with 0x41:5, 0x42:3, 0x44:2 in which 0x42 is excluded: 0x42 was
// marked when the coder escaped from the order-3 context above it.
TYPED_TEST(ModelTest, TableWithAnExcludedEntry) {
    // Escaped from order 3 (one operation), or still there for a whole
    // symbol to be coded from it.
    auto prepare = [this](bool escaped) {
        this->start();
        this->setEntries(3, {{0x42, 1}, {0x50, 1}});
        if (escaped) this->escapeOnce();
        this->setEntries(2, {{0x41, 5}, {0x42, 3}, {0x44, 2}});
        if (escaped) {
            ASSERT_EQ(this->flaggedValues(), std::vector<int>{0x42});
        }
    };

    prepare(true);
    std::uint16_t table[258];
    ASSERT_EQ(buildCumulativeTable(this->model, table), 2);
    EXPECT_EQ(std::vector<int>(table, table + 5), (std::vector<int>{8, 7, 2, 2, 0}));
    EXPECT_EQ(this->flaggedValues(), (std::vector<int>{0x41, 0x42}));

    struct Lookup {
        int symbol;
        int escaped;
        std::string range;
    };
    // Whole symbols from order 3: its escape [2,3)/3, then order 2. After
    // an escape there too, orders 1 and 0 hold nothing counted and mark
    // nothing, so order -1 sees 0x41 and 0x42 excluded: 254 values, and
    // 0x43 has the 188 above it.
    const Lookup lookups[] = {{0x41, 0, "[2,7)/8"}, {0x44, 0, "[0,2)/8"}, {0x43, 1, "[7,8)/8"}};
    for (const Lookup& l : lookups) {
        SCOPED_TRACE("symbol " + hexByte(static_cast<unsigned>(l.symbol)));
        prepare(false);
        const std::vector<SymbolRange> ranges = this->rangesFor(l.symbol);
        ASSERT_EQ(ranges.size(), l.escaped ? 5u : 2u);
        EXPECT_EQ(describeRange(ranges[0]), "[2,3)/3");
        EXPECT_EQ(describeRange(ranges[1]), l.range);
        if (l.escaped) {
            EXPECT_EQ(describeRange(ranges[4]), "[188,189)/255");
        }
    }

    for (unsigned target = 0; target < 8; ++target) {
        SCOPED_TRACE("target " + std::to_string(target));
        prepare(false);
        // The escape at order 3 and wherever nothing is counted, the target
        // at order 2, and at order -1 the first value counted from the top.
        auto targets = [target](unsigned total, std::size_t k) { return k == 1 ? target : k == 4 ? 0 : total - 1; };
        std::vector<SymbolRange> ranges;
        const int symbol = this->decodeWith(targets, ranges);
        ASSERT_GE(ranges.size(), 2u);
        EXPECT_EQ(describeRange(ranges[0]), "[2,3)/3");
        if (target == 7) {
            EXPECT_EQ(describeRange(ranges[1]), "[7,8)/8");
            ASSERT_EQ(ranges.size(), 5u);
            EXPECT_EQ(describeRange(ranges[4]), "[0,1)/255");
            EXPECT_EQ(symbol, 0xFF);
        } else if (target >= 2) {
            EXPECT_EQ(symbol, 0x41);
            EXPECT_EQ(describeRange(ranges[1]), "[2,7)/8");
        } else {
            EXPECT_EQ(symbol, 0x44);
            EXPECT_EQ(describeRange(ranges[1]), "[0,2)/8");
        }
    }
}

// The escape count ((L * (256 - L)) >> 8) / m + 1, with L the last index of
// the whole list and m the largest count that is counted. Entry i has the
// symbol i; the first entry may be excluded (marked by the order-3 context).
TYPED_TEST(ModelTest, EscapeCount) {
    struct Case {
        int last;
        int first, rest;  // counts of entry 0 and of every later entry
        bool firstExcluded;
        int escape, total;
    };
    const Case cases[] = {
        {-1, 0, 0, false, 1, 1},          // empty: the escape owns [0, 1)
        {3, 0, 0, false, 1, 1},           // only counts of 0
        {3, 4, 0, true, 1, 1},            // the only nonzero entry excluded
        {0, 7, 0, false, 1, 8},           // one entry
        {1, 4, 4, false, 1, 9},
        {2, 5, 1, false, 1, 8},           // L = 2, m = 5
        {16, 3, 1, false, 6, 25},         // L = 16, m = 3
        {16, 3, 0, false, 6, 9},          // entries of count 0 still count in L
        {16, 9, 3, true, 6, 54},          // m from the first counted entry
        {16, 9, 3, false, 2, 59},
        {128, 1, 1, false, 65, 194},      // L = 128, m = 1
        {254, 1, 1, false, 2, 257},
        {255, 1, 1, false, 1, 257},       // L = 255
        {255, 63, 63, false, 1, 16129},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("L " + std::to_string(c.last) + " counts " + std::to_string(c.first) + "," +
                     std::to_string(c.rest) + (c.firstExcluded ? " first excluded" : ""));
        this->start();
        if (c.firstExcluded) this->setEntries(3, {{0, 1}, {0xFE, 1}});
        this->escapeOnce();
        std::vector<Entry> entries;
        for (int i = 0; i <= c.last; ++i)
            entries.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i ? c.rest : c.first)});
        this->setEntries(2, entries);
        std::uint16_t table[258];
        ASSERT_EQ(buildCumulativeTable(this->model, table), c.last);
        EXPECT_EQ(table[0], c.total);
        EXPECT_EQ(table[0] - table[1], c.escape);
        EXPECT_EQ(table[c.last + 2], 0);
    }
}

// Order -2 holds FLUSH (byte 2) then EOF (byte 1), both of count 1, and
// ignores the exclusion mask.
TYPED_TEST(ModelTest, ControlSymbolContext) {
    const std::vector<std::vector<Entry>> markers = {{}, {{1, 1}, {2, 1}, {9, 1}}};
    for (const std::vector<Entry>& order3 : markers) {
        SCOPED_TRACE(order3.empty() ? "no flags" : "bytes 1 and 2 flagged");
        // Escaped down to order -2 (one operation at a time), or still at
        // order 3 for a whole symbol to be coded from there.
        auto prepare = [&](bool escaped) {
            this->start();
            this->setEntries(3, order3);
            if (!escaped) return;
            SymbolRange range;
            for (int k = MAX_ORDER; k >= -1; --k) ASSERT_EQ(rangeForSymbol(this->model, SYMBOL_EOF, range), 1);
            ASSERT_EQ(this->model.currentOrder, -2);
        };
        prepare(true);
        std::uint16_t table[258];
        ASSERT_EQ(buildCumulativeTable(this->model, table), 1);
        EXPECT_EQ(std::vector<int>(table, table + 4), (std::vector<int>{3, 2, 1, 0}));
        EXPECT_TRUE(exclusionFlag(this->model, 2));

        const struct {
            int symbol;
            const char* range;
        } lookups[] = {{SYMBOL_EOF, "[0,1)/3"}, {SYMBOL_FLUSH, "[1,2)/3"}};
        // Orders 3 to -1, then order -2: the sixth range.
        for (const auto& l : lookups) {
            prepare(false);
            const std::vector<SymbolRange> ranges = this->rangesFor(l.symbol);
            ASSERT_EQ(ranges.size(), 6u);
            EXPECT_EQ(describeRange(ranges[5]), l.range);
        }
        for (unsigned target = 0; target < 3; ++target) {
            SCOPED_TRACE("target " + std::to_string(target));
            prepare(false);
            auto targets = [target](unsigned total, std::size_t k) { return k == 5 ? target : total - 1; };
            std::vector<SymbolRange> ranges;
            const int symbol = this->decodeWith(targets, ranges);
            ASSERT_EQ(ranges.size(), 6u);
            const SymbolRange& range = ranges[5];
            EXPECT_EQ(range.total, 3);
            if (target == 0) {
                EXPECT_EQ(symbol, SYMBOL_EOF);
                EXPECT_EQ(describeRange(range), "[0,1)/3");
            } else if (target == 1) {
                EXPECT_EQ(symbol, SYMBOL_FLUSH);
                EXPECT_EQ(describeRange(range), "[1,2)/3");
            } else {
                // Only a damaged body asks for this: there is no lower order.
                if constexpr (std::is_same_v<TypeParam, ContextModel>) {
                    EXPECT_EQ(symbol, zov::model::DAMAGED);
                } else {
                    EXPECT_EQ(symbol, ESCAPE);
                    EXPECT_LT(this->model.currentOrder, -2);
                }
                EXPECT_EQ(describeRange(range), "[2,3)/3");
            }
        }
    }
}

// Order -1 holds every byte value in ascending order with count 1; with k
// values flagged its total is 257 - k, and a value's range starts at the
// number of counted values above it.
TYPED_TEST(ModelTest, EveryByteContext) {
    std::vector<int> everyValueBut9;
    for (int v = 0; v < 256; ++v)
        if (v != 9) everyValueBut9.push_back(v);
    const std::vector<std::vector<int>> flagSets = {{}, {0x80}, {0x00, 0x7F, 0xFF}, everyValueBut9};
    for (const std::vector<int>& flagged : flagSets) {
        SCOPED_TRACE(std::to_string(flagged.size()) + " values flagged");
        // The order-3 context marks every entry but its last one.
        std::vector<Entry> order3;
        for (int v : flagged) order3.push_back({static_cast<std::uint8_t>(v), 1});
        order3.push_back({9, 1});
        auto prepare = [&] {
            this->start();
            this->setEntries(3, order3);
            for (int k = MAX_ORDER; k >= 0; --k) this->escapeOnce();
            ASSERT_EQ(this->flaggedValues(), flagged);
        };
        std::vector<bool> isFlagged(256, false);
        for (int v : flagged) isFlagged[v] = true;
        std::vector<int> countedAbove(257, 0);  // [v]: counted values >= v
        for (int v = 255; v >= 0; --v) countedAbove[v] = countedAbove[v + 1] + (isFlagged[v] ? 0 : 1);
        const int counted = countedAbove[0];
        const int total = counted + 1;

        prepare();
        std::uint16_t table[258];
        ASSERT_EQ(buildCumulativeTable(this->model, table), 255);
        EXPECT_EQ(table[0], total);
        for (int i = 0; i <= 256; ++i) ASSERT_EQ(table[i + 1], countedAbove[i]) << "entry " << i + 1;
        // Marks cover indexes 0..254 whatever their flags were.
        for (int v = 0; v < 255; ++v) ASSERT_TRUE(exclusionFlag(this->model, v)) << v;
        EXPECT_EQ(exclusionFlag(this->model, 255), isFlagged[255]);

        for (int v = 0; v < 256; ++v) {
            if (isFlagged[v]) continue;
            prepare();
            SymbolRange range;
            ASSERT_EQ(rangeForSymbol(this->model, v, range), 0) << v;
            ASSERT_EQ(describeRange(range), describeRange({static_cast<std::uint16_t>(countedAbove[v + 1]),
                                                           static_cast<std::uint16_t>(countedAbove[v]),
                                                           static_cast<std::uint16_t>(total)}))
                << v;
        }
        for (int target = 0; target < total; ++target) {
            prepare();
            SymbolRange range;
            buildCurrentTable(this->model, range);
            ASSERT_EQ(range.total, total);
            const int symbol = decodeSymbol(this->model, static_cast<std::uint16_t>(target), range);
            if (target == counted) {
                ASSERT_EQ(symbol, ESCAPE);
                ASSERT_EQ(this->model.currentOrder, -2);
            } else {
                ASSERT_TRUE(symbol >= 0 && symbol < 256 && !isFlagged[symbol]) << target;
                ASSERT_EQ(countedAbove[symbol + 1], target);
            }
            ASSERT_EQ(range.low, target);
            ASSERT_EQ(range.high, target + 1);
        }
    }
}

// A total of 16383 or more under the present flags halves the context, as
// often as needed; the range handed out comes from the last build.
TYPED_TEST(ModelTest, HalvingAtTheCodersLimit) {
    struct Case {
        const char* name;
        int entries;          // entry i has the symbol i
        int lastCount;        // count of the last entry; the others have 255
        bool firstExcluded;
        int halvings;
        int total;
    };
    const Case cases[] = {
        {"total 16383", 65, 62, false, 1, 8160},
        {"total 16382", 65, 61, false, 0, 16382},
        {"total 16383 less an excluded 255", 65, 62, true, 0, 16128},
        {"256 entries of 255", 256, 255, false, 2, 16129},
        {"256 entries of 255, one excluded", 256, 255, true, 2, 16066},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Entry> entries;
        for (int i = 0; i < c.entries; ++i)
            entries.push_back({static_cast<std::uint8_t>(i),
                               static_cast<std::uint8_t>(i + 1 == c.entries ? c.lastCount : 255)});
        // Escaped from order 3 (one operation), or still there for a whole
        // symbol to be coded from it.
        auto prepare = [&](bool escaped) {
            this->start(255);
            if (c.firstExcluded) this->setEntries(3, {{0, 1}, {0xFE, 1}});
            if (escaped) this->escapeOnce();
            this->setEntries(2, entries);
        };
        std::vector<int> expected;
        for (const Entry& e : entries) expected.push_back(e.count >> c.halvings);

        prepare(true);
        std::uint16_t table[258];
        buildCumulativeTable(this->model, table);
        EXPECT_EQ(table[0], c.total);
        const ContextView after = currentContext(this->model, 2);
        EXPECT_EQ(std::vector<int>(after.counts, after.counts + after.length), expected);

        // Entry 1 is never excluded: its range at order 2 is [sum of 2..,
        // sum of 1..).
        prepare(false);
        const std::vector<SymbolRange> ranges = this->rangesFor(1);
        ASSERT_EQ(ranges.size(), 2u);
        const SymbolRange& range = ranges[1];
        int high = 0;
        for (std::size_t i = 1; i < expected.size(); ++i) high += expected[i];
        EXPECT_EQ(range.total, c.total);
        EXPECT_EQ(range.high, high);
        EXPECT_EQ(range.low, high - expected[1]);
    }
}

// ---------------------------------------------------------------------------
// The count update.

// The symbol is coded in the order-3 context when it has a nonzero count
// there; otherwise it is found in the order-2 context (which then holds only
// it, with count 1) and counted in both. Orders 0 and 1 are never touched.
TYPED_TEST(ModelTest, CountUpdate) {
    struct Case {
        int countLimit;
        const char* before;
        char symbol;
        const char* after;
    };
    const Case cases[] = {
        {255, "a5 b3 c3 d3 e1", 'd', "a5 d4 c3 b3 e1"},  // to the front of its run
        {255, "a3 b3 c3", 'c', "c4 b3 a3"},              // the entries between stay
        {255, "x1 y0 z0", 's', "x1 s1 z0 y0"},           // appended, then exchanged
        {255, "x1 y0 z0", 'z', "x1 z1 y0"},
        {255, "x1 y0 z0", 'y', "x1 y1 z0"},
        {255, "", 's', "s1"},
        {15, "a15 b15 c9 d0", 'b', "b8 a7 c4 d0"},  // halved at the limit first
        {15, "a14 b3", 'a', "a15 b3"},
        {15, "a15 b1", 'a', "a8 b0"},               // 1 halves to 0 and stays
        {255, "a254 b3", 'a', "a255 b3"},
        {255, "a255 b3", 'a', "a128 b1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.before) + " counting " + c.symbol + " with limit " +
                     std::to_string(c.countLimit));
        this->start(static_cast<std::uint16_t>(c.countLimit));
        const std::vector<Entry> before = parseEntries(c.before);
        const auto s = static_cast<std::uint8_t>(c.symbol);
        bool atOrder3 = false;
        for (const Entry& e : before) atOrder3 = atOrder3 || (e.symbol == s && e.count != 0);
        this->setEntries(3, before);
        if (!atOrder3) this->setEntries(2, {{s, 1}});
        const std::string order0 = describe(currentContext(this->model, 0), false);
        const std::string order1 = describe(currentContext(this->model, 1), false);

        ASSERT_EQ(this->countInPlace(s).size(), atOrder3 ? 1u : 2u);
        EXPECT_EQ(letterEntries(currentContext(this->model, 3)), c.after);
        if (!atOrder3) {
            EXPECT_EQ(letterEntries(currentContext(this->model, 2)), std::string(1, c.symbol) + "2");
        }
        EXPECT_EQ(describe(currentContext(this->model, 0), false), order0);
        EXPECT_EQ(describe(currentContext(this->model, 1), false), order1);
    }
}

// halveAll on a model learnt from real text: every count of orders 0..3 is
// halved, nothing else changes, and the fixed contexts keep their counts.
TYPED_TEST(ModelTest, HalveAllHalvesEveryCountOnce) {
    const std::vector<std::uint8_t> text = readFile(std::string(ZOV_TEST_DATA) + "/golden/inputs/alice29.txt");
    ASSERT_GE(text.size(), 20000u);
    this->start(255);
    for (std::size_t i = 0; i < 20000; ++i) this->code(text[i]);

    std::vector<ContextView> original;
    visitContexts(this->model, [&](const ContextView& view) { original.push_back(view); });
    ASSERT_GT(original.size(), 1000u);
    for (int halvings = 1; halvings <= 2; ++halvings) {
        SCOPED_TRACE(std::to_string(halvings) + " halvings");
        halveAll(this->model);
        std::size_t n = 0;
        visitContexts(this->model, [&](const ContextView& view) {
            ASSERT_LT(n, original.size());
            const ContextView& was = original[n++];
            ContextView halved = was;
            for (int e = 0; e < was.length; ++e)
                halved.counts[e] = static_cast<std::uint8_t>(was.counts[e] >> halvings);
            ASSERT_EQ(describe(view), describe(halved));
        });
        EXPECT_EQ(n, original.size());
    }

    // Down to order -1: each counted value still has count 1 there.
    SymbolRange range;
    while (this->model.currentOrder >= 0) ASSERT_EQ(rangeForSymbol(this->model, SYMBOL_FLUSH, range), 1);
    const std::vector<int> flagged = this->flaggedValues();
    std::uint16_t table[258];
    ASSERT_EQ(buildCumulativeTable(this->model, table), 255);
    EXPECT_EQ(table[0], 257 - static_cast<int>(flagged.size()));
    for (int v = 0; v < 256; ++v) {
        const bool isFlagged = std::find(flagged.begin(), flagged.end(), v) != flagged.end();
        ASSERT_EQ(table[v + 1] - table[v + 2], isFlagged ? 0 : 1) << v;
    }
    ASSERT_EQ(rangeForSymbol(this->model, SYMBOL_FLUSH, range), 1);
    ASSERT_EQ(buildCumulativeTable(this->model, table), 1);
    EXPECT_EQ(std::vector<int>(table, table + 4), (std::vector<int>{3, 2, 1, 0}));
}

}  // namespace

// Where the model keeps its lists is its own affair, but memory given back
// must serve again: on data that does not compress, order-3 lists made side
// by side outgrow their first blocks, and those blocks, joined, are the room
// of a larger list. In one page, contexts take first blocks of four
// entries until one comes from fresh memory (the free lists then hold
// nothing of that size or more); the next two, X and Y, are neighbours. Both
// outgrow their blocks, Y first. A third context then grows to twelve
// entries, a block of their joint size, and must end up in the room they
// left rather than in fresh memory.
TEST(ModelMemory, NeighboursFreedTogetherServeALargerList) {
    using zov::model::blockBytes;
    using zov::model::countSymbol;
    using zov::model::slotOf;
    using zov::model::UNIT;
    zov::model::ContextModel model;
    ASSERT_TRUE(zov::model::initModel(model, 255));
    const std::uint32_t pair = 0x4142u << 8;
    auto grow = [&](std::uint32_t history, unsigned from, unsigned to) {
        for (unsigned s = from; s < to; ++s) EXPECT_TRUE(countSymbol(model, MAX_ORDER, history, s, -1));
        return *slotOf(model, MAX_ORDER, history);
    };
    std::uint32_t next = 0;
    for (bool fresh = false; !fresh; ++next)
        fresh = std::uint64_t{grow(pair | next, 0, 4)} * UNIT + blockBytes(false, 4) == model.used;
    const std::uint32_t x = pair | next, y = pair | (next + 1), w = pair | (next + 2);
    const std::uint32_t first = grow(x, 0, 4);
    ASSERT_EQ(first + blockBytes(false, 4) / UNIT, grow(y, 0, 4)) << "first blocks side by side";
    grow(y, 4, 5);
    ASSERT_NE(first, grow(x, 4, 5));
    ASSERT_EQ(blockBytes(false, 12), 2 * blockBytes(false, 4));
    EXPECT_EQ(first, grow(w, 0, 12));
    model.history = w;
    EXPECT_EQ(zov::model::currentContext(model, MAX_ORDER).length, 12);
    zov::model::freeModel(model);
}
