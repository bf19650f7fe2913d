#include "annotate/open_list_keys.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QKeyEvent>

namespace {

// On the list: a shortcut override accepted here keeps the key from the window's shortcuts; the
// list still gets the key and closes.
class OpenListKeys : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
            event->accept();
        return false;
    }
};

}

void keepEscapeInOpenList(QComboBox* combo)
{
    combo->view()->installEventFilter(new OpenListKeys(combo));
}
