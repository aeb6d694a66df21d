#include "ui/Controls.h"

#include <QKeyEvent>
#include <QPushButton>
#include <QTreeWidget>

namespace Controls {
QPushButton *MakeButton(QWidget *parent, const QString &caption, const QString &tip)
{
    auto *b = new QPushButton(caption, parent);
    b->setToolTip(tip);
    b->setAutoDefault(false);
    return b;
}

int SelectedRow(const QTreeWidget *list)
{
    const auto selected = list->selectedItems();
    if (selected.isEmpty())
        return 0;
    return list->indexOfTopLevelItem(selected.first()) + 1;
}

void SwapRows(QTreeWidget *list, int a, int b)
{
    QTreeWidgetItem *x = list->topLevelItem(a - 1);
    QTreeWidgetItem *y = list->topLevelItem(b - 1);
    for (int c = 0; c < list->columnCount(); ++c) {
        const QString t = x->text(c);
        x->setText(c, y->text(c));
        y->setText(c, t);
    }
    list->setCurrentItem(y);
}

bool IsDeleteKey(const QEvent *event)
{
    if (event->type() != QEvent::KeyRelease)
        return false;
    const auto *key = static_cast<const QKeyEvent *>(event);
    const auto mods = key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    return key->key() == Qt::Key_Delete && !key->isAutoRepeat() && mods == Qt::NoModifier;
}
}
