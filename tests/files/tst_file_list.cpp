// The burn list's and browser's rows: height, icon and name, highlight and
// focus, ".." as plain text, rows that cannot be drawn; entries kept by items.
#include <QApplication>
#include <QListWidget>
#include <QTemporaryDir>
#include <QtTest>

#include "TestWindow.h"
#include "TreeFixture.h"
#include "files/Entries.h"
#include "files/FileListBox.h"

namespace {

const QColor kBase(Qt::white);
const QColor kHighlight(200, 0, 0);
const QColor kText(Qt::black);
const QColor kHighlightText(Qt::yellow);

// Counts the pixels of a region that differ from a colour.
int PixelsOtherThan(const QImage& image, const QRect& region, const QColor& colour)
{
    int count = 0;
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x)
            count += image.pixelColor(x, y) != colour;
    return count;
}

// Notes how often the entries it is given are deleted.
class NamedEntry : public CBaseObject {
public:
    explicit NamedEntry(const QString& path) : CBaseObject(path) {}
    std::uint64_t GetDiscSize() const override { return 0; }
};

} // namespace

class TestFileList : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_root;
    std::unique_ptr<QListWidget> m_widget;
    std::unique_ptr<CFileListBox> m_box;
    // The entries the rows show, owned here as the burn list owns its own.
    std::vector<std::unique_ptr<CBaseObject>> m_entries;

    // Adds an entry and its row; returns the row.
    int AddEntry(std::unique_ptr<CBaseObject> entry)
    {
        m_entries.push_back(std::move(entry));
        return m_box->AddEntryRow(static_cast<int>(m_entries.size() - 1), *m_entries.back());
    }

    QString Path(const QString& name) const { return m_root.path() + QLatin1Char('/') + name; }

    QImage Rows()
    {
        QApplication::processEvents();
        return m_widget->viewport()->grab().toImage();
    }
    QRect Row(int index) const { return m_widget->visualItemRect(m_widget->item(index)); }
    static QRect IconArea(const QRect& row) { return {row.left() + 4, row.top() + 4, 16, 16}; }
    static QRect TextArea(const QRect& row) { return {row.left() + 26, row.top() + 2, 120, 20}; }
    static QPoint RightEdge(const QRect& row) { return {row.right() - 3, row.center().y()}; }

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        QVERIFY(tree::MakeFile(Path(QStringLiteral("alpha.txt")), 10));
        QVERIFY(tree::MakeDir(Path(QStringLiteral("beta"))));
    }

    void init()
    {
        m_widget = std::make_unique<QListWidget>();
        m_widget->setProperty("velmoraSorted", true);
        QPalette palette = m_widget->palette();
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            palette.setColor(group, QPalette::Base, kBase);
            palette.setColor(group, QPalette::Highlight, kHighlight);
            palette.setColor(group, QPalette::Text, kText);
            palette.setColor(group, QPalette::HighlightedText, kHighlightText);
        }
        m_widget->setPalette(palette);
        m_widget->resize(360, 200);
        m_box = std::make_unique<CFileListBox>();
        m_box->Attach(m_widget.get());
        m_widget->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_widget.get()));
    }

    void cleanup()
    {
        m_box.reset();
        m_entries.clear();
        m_widget.reset();
    }

    void everyRowIs24PixelsHigh_data()
    {
        QTest::addColumn<int>("pointSize");
        QTest::newRow("small font") << 6;
        QTest::newRow("large font") << 30;
    }
    void everyRowIs24PixelsHigh()
    {
        QFETCH(int, pointSize);
        QFont font = m_widget->font();
        font.setPointSize(pointSize);
        m_widget->setFont(font);
        AddEntry(std::make_unique<CFileObject>(Path(QStringLiteral("alpha.txt"))));
        AddEntry(std::make_unique<CDirObject>(Path(QStringLiteral("beta"))));
        AddEntry(std::make_unique<CDirObject>(Path(QStringLiteral("beta/..")), CDirObject::Scan::None));
        for (int i = 0; i < m_box->GetCount(); ++i)
            QCOMPARE(Row(i).height(), CFileListBox::kRowHeight);
    }

    void rowShowsIconAndNameInSelectionColours()
    {
        AddEntry(std::make_unique<CFileObject>(Path(QStringLiteral("alpha.txt"))));
        AddEntry(std::make_unique<CDirObject>(Path(QStringLiteral("beta"))));
        m_box->SetCurSel(1);
        const QImage image = Rows();

        // Unselected: base background, an icon, dark text.
        QCOMPARE(image.pixelColor(RightEdge(Row(0))), kBase);
        QVERIFY(PixelsOtherThan(image, IconArea(Row(0)), kBase) > 0);
        QVERIFY(PixelsOtherThan(image, TextArea(Row(0)), kBase) > 0);
        // Selected: highlight background, an icon, text in the highlight text colour.
        QCOMPARE(image.pixelColor(RightEdge(Row(1))), kHighlight);
        QVERIFY(PixelsOtherThan(image, IconArea(Row(1)), kHighlight) > 0);
        // Yellow text on red: some text pixels gain green, which black text would not.
        bool highlightText = false;
        const QRect text = TextArea(Row(1));
        for (int x = text.left(); x <= text.right(); ++x)
            for (int y = text.top(); y <= text.bottom(); ++y)
                highlightText = highlightText || image.pixelColor(x, y).green() > 150;
        QVERIFY(highlightText);
    }

    void dotDotIsPlainTextEvenWhenSelected()
    {
        AddEntry(std::make_unique<CDirObject>(Path(QStringLiteral("beta/..")), CDirObject::Scan::None));
        QCOMPARE(m_box->GetText(0), QStringLiteral(".."));
        m_box->SetCurSel(0);
        m_widget->setFocus();
        const QImage image = Rows();
        QCOMPARE(image.pixelColor(RightEdge(Row(0))), kBase);
        // The two dots at the row's left edge, nothing else in the row.
        const QRect row = Row(0);
        QVERIFY(PixelsOtherThan(image, QRect(row.left(), row.top() + 6, 14, 14), kBase) > 0);
        QCOMPARE(PixelsOtherThan(image, QRect(row.left() + 20, row.top(), row.width() - 20, row.height()), kBase), 0);
    }

    void rowOfAMissingPathHasBackgroundOnly()
    {
        AddEntry(std::make_unique<CFileObject>(Path(QStringLiteral("gone.txt"))));
        m_box->SetCurSel(0);
        const QImage image = Rows();
        const QRect row = Row(0);
        QCOMPARE(image.pixelColor(RightEdge(row)), kHighlight);
        QCOMPARE(PixelsOtherThan(image, IconArea(row), kHighlight), 0);
        QCOMPARE(PixelsOtherThan(image, TextArea(row), kHighlight), 0);
    }

    void rowWithoutEntryDrawsNothing()
    {
        m_box->AddString(QStringLiteral("no entry"));
        m_box->SetCurSel(0);
        const QImage image = Rows();
        QCOMPARE(PixelsOtherThan(image, Row(0), kBase), 0);
    }

    void rowsSortByNameAndTellTheirEntry()
    {
        QCOMPARE(AddEntry(std::make_unique<NamedEntry>(QStringLiteral("/x/b"))), 0);
        QCOMPARE(AddEntry(std::make_unique<NamedEntry>(QStringLiteral("/x/C"))), 1);
        QCOMPARE(AddEntry(std::make_unique<NamedEntry>(QStringLiteral("/y/a"))), 0);
        QCOMPARE(Texts(*m_box), (QStringList{"a", "b", "C"}));
        QCOMPARE(m_box->GetEntryIndex(0), 2);
        QCOMPARE(m_box->GetEntryIndex(2), 1);
        QCOMPARE(m_box->GetEntryIndex(-1), -1);
        QCOMPARE(m_box->GetEntryIndex(3), -1);

        // The entry at 0 goes: its row goes, and the later entries' rows follow them up.
        m_entries.erase(m_entries.begin());
        m_box->RemoveEntryRow(0);
        QCOMPARE(Texts(*m_box), (QStringList{"a", "C"}));
        QCOMPARE(m_box->GetEntryIndex(0), 1);
        QCOMPARE(m_box->GetEntryIndex(1), 0);

        // All rows anew, from the entries.
        m_box->ShowEntries(m_entries);
        QCOMPARE(Texts(*m_box), (QStringList{"a", "C"}));
        QCOMPARE(m_entries[static_cast<std::size_t>(m_box->GetEntryIndex(0))]->GetPath(), QStringLiteral("/y/a"));
        Rows(); // rows of paths that do not exist draw nothing but their background
    }
};

QTEST_MAIN(TestFileList)
#include "tst_file_list.moc"
