#pragma once

#include "engine/Names.h"
#include "model/VbError.h"

#include <QHash>
#include <QList>
#include <QString>
#include <memory>

// An ordered collection of shared items with optional unique keys, as the
// program's lists of fields, field types, index fields and tables need it:
// positions count from 1, keys compare by the program's one rule for names
// (Names::Find: the key spelled exactly so, else the only one that folds
// alike), and a lookup by key goes through a hash.
template <class T> class KeyedCollection {
public:
    using Ptr = std::shared_ptr<T>;

    int Count() const { return int(items_.size()); }

    // Appends; throws a duplicate-key error when a key that folds alike is
    // taken (nothing changes).
    void Add(Ptr item, const QString &key = QString())
    {
        if (!key.isNull() && FoldsAlike(key))
            throw VbError(VbError::DuplicateKey, QStringLiteral("This key is already associated with an element of this collection"));
        append(std::move(item), key);
    }

    // Appends under a key that need only be spelled differently from every
    // other: for names that a database already holds as different names
    // ("é" and "É"). False, and nothing changes, when the exact key is taken.
    bool AddDistinct(Ptr item, const QString &key)
    {
        for (const auto &[k, p] : byFold_.value(fold(key)))
            if (k == key)
                return false;
        append(std::move(item), key);
        return true;
    }

    // Throws when the position is outside 1..Count.
    Ptr Item(int position) const
    {
        checkPosition(position);
        return items_.at(position - 1).item;
    }

    // Throws when no item has the key.
    Ptr Item(const QString &key) const
    {
        const int p = indexOfKey(key);
        if (p == 0)
            throw VbError(VbError::InvalidCall, QStringLiteral("Invalid procedure call or argument"));
        return items_.at(p - 1).item;
    }

    // nullptr instead of an error.
    Ptr Find(const QString &key) const
    {
        const int p = indexOfKey(key);
        return p == 0 ? nullptr : items_.at(p - 1).item;
    }

    bool Contains(const QString &key) const { return indexOfKey(key) != 0; }

    // Whether any key folds alike, spelled so or not.
    bool FoldsAlike(const QString &key) const { return byFold_.contains(fold(key)); }

    // The 1-based position of the keyed item, 0 when absent.
    int IndexOf(const QString &key) const { return indexOfKey(key); }

    void Remove(int position)
    {
        checkPosition(position);
        const Entry &e = items_.at(position - 1);
        if (!e.key.isNull()) {
            auto it = byFold_.find(fold(e.key));
            it->removeIf([&](const auto &k) { return k.second == e.item.get(); });
            if (it->isEmpty())
                byFold_.erase(it);
        }
        items_.removeAt(position - 1);
    }

    void Remove(const QString &key)
    {
        const int p = indexOfKey(key);
        if (p == 0)
            throw VbError(VbError::InvalidCall, QStringLiteral("Invalid procedure call or argument"));
        Remove(p);
    }

    void Clear()
    {
        items_.clear();
        byFold_.clear();
    }

    // Range-for over the items in order.
    auto begin() const { return ItemIterator{items_.cbegin()}; }
    auto end() const { return ItemIterator{items_.cend()}; }

private:
    struct Entry {
        Ptr item;
        QString key; // as given; null when added without a key
    };

    struct ItemIterator {
        typename QList<Entry>::const_iterator it;
        const Ptr &operator*() const { return it->item; }
        ItemIterator &operator++()
        {
            ++it;
            return *this;
        }
        bool operator!=(const ItemIterator &o) const { return it != o.it; }
    };

    static QString fold(const QString &key) { return Names::Upper(key); }

    void append(Ptr item, const QString &key)
    {
        if (!key.isNull())
            byFold_[fold(key)].append({key, item.get()});
        items_.append({std::move(item), key});
    }

    void checkPosition(int position) const
    {
        if (position < 1 || position > items_.size())
            throw VbError(VbError::SubscriptOutOfRange, QStringLiteral("Subscript out of range"));
    }

    int indexOfKey(const QString &key) const
    {
        const auto candidates = byFold_.value(fold(key));
        const T *target = candidates.size() == 1 ? candidates.first().second : nullptr;
        for (const auto &[k, p] : candidates)
            if (k == key)
                target = p;
        if (!target)
            return 0;
        for (int i = 0; i < items_.size(); ++i)
            if (items_.at(i).item.get() == target)
                return i + 1;
        return 0;
    }

    QList<Entry> items_;
    QHash<QString, QList<QPair<QString, T *>>> byFold_; // folded key -> the keys as given, and their items
};
