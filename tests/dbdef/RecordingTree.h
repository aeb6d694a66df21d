/*
 * Records the tree calls the definition object makes, as a flat list of nodes in the order added,
 * each key mapped to its index in byKey, so tests can read back root texts and a node's child
 * texts. ResetDBTree empties the nodes, keys, collapsed set, selection and edit-button flag, but
 * counts each call in resets. AddTreeBranch checks that the relationship is tvwChild and that the
 * parent was added first, and adds the node even when a check fails.
 */
#pragma once

// A tree window for the definition object's tests.

#include "dbdef/DbTreeSink.h"
#include "tests/support/PrintQString.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>
#include <gtest/gtest.h>

// Records what the definition object puts into the tree.
class RecordingTree : public DbTreeSink {
public:
    struct Node {
        QString parent; // "" for a root
        QString key, text;
        int image = 0;
    };
    QList<Node> nodes;
    QHash<QString, int> byKey;
    QSet<QString> collapsed;
    QString selected;
    bool editButtons = false;
    int resets = 0;

    void ResetDBTree() override
    {
        nodes.clear();
        byKey.clear();
        collapsed.clear();
        selected.clear();
        editButtons = false;
        ++resets;
    }
    void AddTreeRoot(const QString &Key, const QString &Text, int Image) override { add({QString(), Key, Text, Image}); }
    void AddTreeBranch(const QString &ParentKey, int Relationship, const QString &Key, const QString &Text,
                       int Image) override
    {
        EXPECT_EQ(Relationship, tvwChild);
        EXPECT_TRUE(byKey.contains(ParentKey)) << ParentKey.toStdString();
        add({ParentKey, Key, Text, Image});
    }
    void CollapseNode(const QString &Key) override { collapsed.insert(Key); }
    int NodeCount() const override { return int(nodes.size()); }
    // Selects the first node added, or nothing when the list is empty.
    void SelectFirstNode() override { selected = nodes.isEmpty() ? QString() : nodes.first().key; }
    void EnableEditButtons(bool enabled) override { editButtons = enabled; }

    QStringList roots() const
    {
        QStringList out;
        for (const Node &n : nodes)
            if (n.parent.isEmpty())
                out << n.text;
        return out;
    }
    QStringList childTexts(const QString &key) const
    {
        QStringList out;
        for (const Node &n : nodes)
            if (n.parent == key)
                out << n.text;
        return out;
    }

private:
    void add(const Node &n)
    {
        // A key added twice points at its later node; both stay in nodes.
        byKey.insert(n.key, int(nodes.size()));
        nodes.append(n);
    }
};
