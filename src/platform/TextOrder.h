// The order of the texts in sorted lists: without regard to letter case, by
// the user's locale. Shared by the list controls and the lists behind them, so
// that a list and its view agree on every position.
#pragma once

#include <QString>

inline int CompareNoCase(const QString& a, const QString& b)
{
    return QString::localeAwareCompare(a.toCaseFolded(), b.toCaseFolded());
}

// Where `text` goes in `count` sorted texts (`textAt(i)` the i-th): after
// every text that sorts before it or equal to it.
template <class TextAt>
int SortedInsertIndex(int count, TextAt textAt, const QString& text)
{
    int low = 0;
    int high = count;
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (CompareNoCase(text, textAt(middle)) < 0)
            high = middle;
        else
            low = middle + 1;
    }
    return low;
}
