/*
 * Codes one symbol as separate calls, keeping the order reached and the symbols excluded so far in
 * OperatedModel between them. An attempt starts at MAX_ORDER; an escape marks the symbols of its
 * context as excluded and lowers currentOrder, and below 0 the fixed tables take over from the
 * stored lists. A caller repeats rangeForSymbol, or buildCurrentTable and then decodeSymbol, until
 * no escape comes back. It then calls updateModel before advanceContexts, because counting uses
 * the history that the symbol was coded under.
 */
#include "model_operations.h"

namespace zov::model_operations {

using namespace model;

bool initModel(OperatedModel& operated, std::uint16_t countLimit) {
    operated.currentOrder = MAX_ORDER;
    operated.exclusion = Exclusion{};
    return model::initModel(operated.model, countLimit);
}

void freeModel(OperatedModel& operated) { model::freeModel(operated.model); }

// A negative symbol is in no list, so it escapes from each order down to the fixed tables.
int rangeForSymbol(OperatedModel& operated, int symbol, SymbolRange& range) {
    ContextModel& model = operated.model;
    const int order = operated.currentOrder;
    if (order < 0) {
        const int escaped = rangeForFixed(order, operated.exclusion, symbol, range);
        operated.currentOrder -= escaped;
        return escaped;
    }
    List list = currentList(model, order, model.history);
    CopiedCounts copy;
    Hiding meet{copy};
    const Table table = tableOf<false>(model, list, operated.exclusion, meet);
    if (symbol >= 0 && table.sum != 0) {
        const int i = findSymbol(list, static_cast<unsigned>(symbol));
        // An excluded entry stays in the list but reads 0 while hidden. Its range would be empty,
        // so the symbol escapes here as if it were absent.
        if (i >= 0 && list.counts[i] != 0) {
            rangeOfEntry(list, table, i, range);
            restoreHidden(list, copy);
            return 0;
        }
    }
    escapeRange<false>(list, table, copy, range);
    markEscaped(list, operated.exclusion);
    --operated.currentOrder;
    return 1;
}

// Leaves currentOrder and the exclusion as they are, so the decodeSymbol that follows works on the
// same context.
void buildCurrentTable(OperatedModel& operated, SymbolRange& range) {
    ContextModel& model = operated.model;
    const int order = operated.currentOrder;
    if (order < 0) {
        range.total = static_cast<std::uint16_t>(fixedTable(order, operated.exclusion).total);
        return;
    }
    List list = currentList(model, order, model.history);
    CopiedCounts copy;
    Hiding meet{copy};
    range.total = static_cast<std::uint16_t>(tableOf<false>(model, list, operated.exclusion, meet).total);
    restoreHidden(list, copy);
}

// The table is built again: the first build left nothing to halve, so the
// second gives the same table and changes nothing.
int decodeSymbol(OperatedModel& operated, std::uint16_t target, SymbolRange& range) {
    ContextModel& model = operated.model;
    const int order = operated.currentOrder;
    if (order < 0) {
        const int result =
            decodeFixed(order, operated.exclusion, fixedTable(order, operated.exclusion), target, range);
        if (result == ESCAPE) --operated.currentOrder;
        if (result == DAMAGED) operated.currentOrder = -3;
        return result;
    }
    List list = currentList(model, order, model.history);
    CopiedCounts copy;
    Hiding meet{copy};
    const Table table = tableOf<false>(model, list, operated.exclusion, meet);
    // Targets below table.sum belong to the entries, the rest of the total to the escape.
    if (target < table.sum) {
        unsigned before = 0;
        // Ranges are stacked from the last entry up, so the search from the front uses the
        // distance to the top. With counts 3, 2, 1 and target 2, it looks for 6 - 2 = 4: entry 1
        // reaches it with before = 3, which gives high 3 and low 1.
        const int i = findRunningSum(list.counts, list.length, table.sum - target, before);
        const unsigned high = table.sum - before;
        setRange(range, high - list.counts[i], high, table.total);
        restoreHidden(list, copy);
        return list.symbols[i];
    }
    escapeRange<false>(list, table, copy, range);
    markEscaped(list, operated.exclusion);
    --operated.currentOrder;
    return ESCAPE;
}

bool updateModel(OperatedModel& operated, int symbol) {
    ContextModel& model = operated.model;
    if (symbol >= 0) {
        // Counts in the order that coded the symbol and those above it, which escaped; lower
        // orders stay untouched. A symbol found at order 1 is counted from 1 up, one from a fixed
        // table from 0 up. If a count fails, the orders already done stay counted and the reset
        // below is skipped.
        for (int o = operated.currentOrder > 0 ? operated.currentOrder : 0; o <= MAX_ORDER; ++o)
            if (!countSymbol(model, o, model.history, static_cast<unsigned>(symbol), -1)) return false;
    }
    operated.currentOrder = MAX_ORDER;
    operated.exclusion = Exclusion{};
    return true;
}

bool advanceContexts(OperatedModel& operated, int symbol) {
    if (symbol >= 0) advanceHistory(operated.model, static_cast<unsigned>(symbol));
    return true;
}

bool exclusionFlag(const OperatedModel& operated, int byteValue) {
    return testBit(operated.exclusion.bits, static_cast<unsigned>(byteValue));
}

void halveAll(OperatedModel& operated) { model::halveAll(operated.model); }

// Adds exclusions as an escape does but leaves currentOrder alone, so a second call at the same
// order sees them.
int buildCumulativeTable(OperatedModel& operated, std::uint16_t table[258]) {
    ContextModel& model = operated.model;
    Exclusion& exclusion = operated.exclusion;
    const int order = operated.currentOrder;
    if (order < 0) {
        // Order -2 has two entries of 1 each, giving table[1] = 2, table[2] = 1 and table[3] = 0.
        // Order -1 has 256, which fill the table up to index 257.
        const int last = order == -1 ? 255 : 1;
        unsigned s = 0;
        table[last + 2] = 0;
        for (int i = last; i >= 0; --i) {
            if (order == -2 || !testBit(exclusion.bits, static_cast<unsigned>(i))) s += 1;
            table[i + 1] = static_cast<std::uint16_t>(s);
        }
        // The total has to be read before the marks below change the exclusion it depends on.
        table[0] = static_cast<std::uint16_t>(fixedTable(order, exclusion).total);
        if (order == -1)
            for (int i = 0; i < 255; ++i) setBit(exclusion.bits, static_cast<unsigned>(i));
        if (order == -2) setBit(exclusion.bits, 2);
        exclusion.any = true;
        return last;
    }
    List list = currentList(model, order, model.history);
    CopiedCounts copy;
    Hiding meet{copy};
    const Table built = tableOf<false>(model, list, exclusion, meet);
    // An empty list gives -1: the loop is skipped, table[1] is 0 and table[0] holds the total.
    const int last = list.length - 1;
    unsigned s = 0;
    table[last + 2] = 0;
    for (int i = last; i >= 0; --i) {
        s += list.counts[i];  // excluded entries read 0 here
        table[i + 1] = static_cast<std::uint16_t>(s);
    }
    table[0] = static_cast<std::uint16_t>(built.total);
    markEscaped(list, exclusion);
    restoreHidden(list, copy);
    return last;
}

void visitContexts(const OperatedModel& operated, const std::function<void(const ContextView&)>& visit) {
    model::visitContexts(operated.model, visit);
}

ContextView currentContext(const OperatedModel& operated, int order) {
    return model::currentContext(operated.model, order);
}

bool setContextEntries(OperatedModel& operated, int order, const std::uint8_t* symbols, const std::uint8_t* counts,
                       int length) {
    return model::setContextEntries(operated.model, order, symbols, counts, length);
}

}  // namespace zov::model_operations
