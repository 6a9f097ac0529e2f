// The operator window's form, built on a bare QMainWindow so that nothing but
// the form itself is under test.
#include "ui_mainwindow.h"

#include <QtTest>

// Sets the form up on a plain main window before each test and compares its widgets with fixed
// expectations: texts, ranges, start states, size policies, grid cells and focus order. No
// application code runs, so the values seen are those a real window starts from before it loads
// settings or finds devices. Some tests look widgets up by object name, others go through the
// members of the Ui object, so both the names and the members are pinned. As init and cleanup
// rebuild everything, a test may change the widgets freely.
class TestForm : public QObject
{
    Q_OBJECT

    QMainWindow* window = nullptr;
    // Holds only pointers to the widgets; the window owns the widgets themselves.
    Ui::MainWindow* ui = nullptr;

private slots:
    void init()
    {
        window = new QMainWindow;
        ui = new Ui::MainWindow;
        ui->setupUi(window);
    }
    void cleanup()
    {
        // This frees the pointers alone. The widgets go with the window on the next line, so
        // neither delete frees anything twice.
        delete ui;
        delete window;
    }

    void windowProperties()
    {
        QCOMPARE(window->objectName(), QStringLiteral("MainWindow"));
        QCOMPARE(window->windowTitle(), QStringLiteral("Rallyxon - by Kestrivo"));
        QCOMPARE(window->size(), QSize(937, 387));
        QCOMPARE(window->centralWidget(), ui->centralwidget);
        QCOMPARE(window->menuBar(), ui->menubar);
        QCOMPARE(window->statusBar(), ui->statusbar);
        // The window is never shown, so this is the geometry the form sets and not one that a
        // platform's style has laid out.
        QCOMPARE(ui->menubar->geometry(), QRect(0, 0, 937, 21));
        QVERIFY(!window->documentMode());
        // Compared character for character, so the line breaks and even the blank before a closing
        // brace belong to the expectation.
        QCOMPARE(window->styleSheet(),
                 QStringLiteral("QPushButton {border:1px solid #AAA; background:#888;}\n"
                                "QPushButton:hover {background:#AAD;}\n"
                                "QPushButton:pressed {background:#88B;}\n"
                                "#centralwidget {background-color:#222;}\n"
                                "QLabel {color:#CCC;}\n"
                                "QRadioButton {color:#CCC; }\n"
                                "QGroupBox {color:#CCC; }\n"
                                "#statusbar {background-color:#222;}"));
        QCOMPARE(ui->statusbar->styleSheet(), QStringLiteral("text-align:center;"));
        QVERIFY(!ui->statusbar->isSizeGripEnabled());
        QVERIFY(ui->statusbar->font().kerning());
    }

    void texts_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        // The first entry of a pair is the object name and doubles as the row name. The comparison
        // is case-sensitive: "Learn start" on the left and "Learn Start" on the right are two
        // different expectations.
        const QList<std::pair<const char*, const char*>> rows = {
            {"enableButton", "Enable Laser Output"},
            {"showButton", "Show game"},
            {"resetButton", "Reset Game"},
            {"label_3", "Game Speed"},
            {"label_4", "Min"},
            {"label_5", "Max"},
            {"leftMidiRadio", "MIDI"},
            {"leftXboxRadio", "XBox"},
            {"leftKeyboardRadio", "Keyboard"},
            {"rightMidiRadio", "MIDI"},
            {"rightXboxRadio", "XBox"},
            {"rightKeyboardRadio", "Keyboard"},
            {"learnStartL", "Learn start"},
            {"learnStartR", "Learn Start"},
            {"learnCCL", "Learn Move"},
            {"learnUpL", "Learn Up"},
            {"learnDownL", "Learn Down"},
            {"learnCCR", "Learn Move"},
            {"learnUpR", "Learn Up"},
            {"learnDownR", "Learn Down"},
            {"label_2", "Sensitivity"},
            {"label", "Sensitivity"},
            {"bitsLCheck", "14 bits"},
            {"bitsRCheck", "14 bits"},
            {"statusLabel", "Status"},
        };
        for (const auto& [name, text] : rows)
            QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(text);
    }
    void texts()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        // Looking for a plain QObject and reading its "text" property lets one body serve buttons,
        // labels, radio buttons and check boxes alike. An object without that property would yield
        // an empty string and fail, as no row expects one.
        QObject* object = window->findChild<QObject*>(name);
        QVERIFY2(object, qPrintable(name));
        QCOMPARE(object->property("text").toString(), text);
    }

    void groupBoxes()
    {
        // A null QString equals an empty one here, so this asks for a box without any title.
        QCOMPARE(ui->genGroupBox->title(), QString());
        QCOMPARE(ui->groupBox_2->title(), QStringLiteral("Left controller"));
        QCOMPARE(ui->groupBox->title(), QStringLiteral("Right controller"));
        for (QGroupBox* box : {ui->groupBox_2, ui->groupBox}) {
            // Qt gives AlignLeading and AlignLeft the same value, so naming both asks for no more
            // than left and vertically centred.
            QCOMPARE(box->alignment(), Qt::AlignLeading | Qt::AlignLeft | Qt::AlignVCenter);
            QVERIFY(!box->isFlat());
            QVERIFY(!box->isCheckable());
        }
    }

    // The single item is the entry each box shows before the application has added anything. In a
    // window connected to an IDN receiver the zone box holds two items, with the receiver's
    // address at index 1.
    void comboBoxesHoldOneItem_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("item");
        QTest::newRow("zone") << "zoneComboBox"
                              << "Select laser zone";
        QTest::newRow("midiL") << "midiLComboBox"
                               << "No device";
        QTest::newRow("midiR") << "midiRComboBox"
                               << "No device";
        QTest::newRow("xboxL") << "xboxLComboBox"
                               << "No device";
        QTest::newRow("xboxR") << "xboxRComboBox"
                               << "No device";
    }
    void comboBoxesHoldOneItem()
    {
        QFETCH(QString, name);
        QFETCH(QString, item);
        auto* box = window->findChild<QComboBox*>(name);
        QVERIFY(box);
        QCOMPARE(box->count(), 1);
        QCOMPARE(box->itemText(0), item);
    }

    void slidersAndToggles()
    {
        // Each tuple holds minimum, maximum and start value. The window clamps stored settings to
        // the same limits, so a change here also changes what tst_lifecycle expects: a stored
        // BallSpeed of 50 becomes 30, a SensL of 0 becomes 256.
        const QList<std::tuple<QSlider*, int, int, int>> sliders = {{ui->speedSlider, 10, 30, 20},
                                                                    {ui->sensLSlider, 256, 768, 512},
                                                                    {ui->sensRSlider, 256, 768, 512}};
        for (const auto& [slider, minimum, maximum, value] : sliders) {
            QCOMPARE(slider->minimum(), minimum);
            QCOMPARE(slider->maximum(), maximum);
            QCOMPARE(slider->value(), value);
            QCOMPARE(slider->orientation(), Qt::Horizontal);
        }
        // Being checkable is what lets other tests read the output state from
        // enableButton->isChecked().
        for (QPushButton* button : {ui->enableButton, ui->showButton, ui->resetButton}) {
            QVERIFY(button->isCheckable());
            QVERIFY(!button->isChecked());
        }
        // A minimum width of 0 leaves the width open; only the height has a lower bound.
        QCOMPARE(ui->enableButton->minimumSize(), QSize(0, 30));
        QCOMPARE(ui->showButton->minimumSize(), QSize(0, 30));
        QCOMPARE(ui->resetButton->minimumSize(), QSize(0, 25));
        QCOMPARE(ui->learnStartL->minimumSize(), QSize(0, 22));
        QVERIFY(!ui->bitsLCheck->isChecked());
        QVERIFY(!ui->bitsRCheck->isChecked());
        QVERIFY(ui->label_3->font().italic());
        QCOMPARE(ui->label_3->alignment(), Qt::AlignCenter);
        QCOMPARE(ui->statusLabel->alignment(), Qt::AlignCenter);
        QCOMPARE(ui->statusLabel->margin(), 5);
    }

    void radioButtonsStartOnXbox()
    {
        QVERIFY(ui->leftXboxRadio->isChecked());
        QVERIFY(ui->rightXboxRadio->isChecked());
        QVERIFY(!ui->leftMidiRadio->isChecked());
        QVERIFY(!ui->leftKeyboardRadio->isChecked());
        QVERIFY(!ui->rightMidiRadio->isChecked());
        QVERIFY(!ui->rightKeyboardRadio->isChecked());

        // The left three share the exclusive group; the right three exclude
        // one another through their common parent.
        QCOMPARE(ui->buttonGroup->buttons(),
                 (QList<QAbstractButton*>{ui->leftMidiRadio, ui->leftXboxRadio, ui->leftKeyboardRadio}));
        // Exclusive means that checking one button of the group unchecks the others, which the
        // last two lines of this test rely on.
        QVERIFY(ui->buttonGroup->exclusive());
        QCOMPARE(ui->buttonGroup->parent(), window);
        // No button group on the right side, so only the automatic exclusion among siblings can
        // uncheck the Xbox button below. Moving one right-hand button to another parent would
        // break it.
        QVERIFY(!ui->rightMidiRadio->group());
        ui->rightMidiRadio->setChecked(true);
        QVERIFY(!ui->rightXboxRadio->isChecked());
        ui->leftKeyboardRadio->setChecked(true);
        QVERIFY(!ui->leftXboxRadio->isChecked());
    }

    void sizePolicies()
    {
        // Takes the expected horizontal policy, vertical policy and horizontal stretch. The
        // vertical stretch is not a parameter because 0 is expected of every widget checked.
        const auto check = [](QWidget* w, QSizePolicy::Policy h, QSizePolicy::Policy v, int hStretch) {
            QCOMPARE(w->sizePolicy().horizontalPolicy(), h);
            QCOMPARE(w->sizePolicy().verticalPolicy(), v);
            QCOMPARE(w->sizePolicy().horizontalStretch(), hStretch);
            QCOMPARE(w->sizePolicy().verticalStretch(), 0);
        };
        check(ui->leftMidiRadio, QSizePolicy::Minimum, QSizePolicy::Fixed, 1);
        check(ui->rightMidiRadio, QSizePolicy::Minimum, QSizePolicy::Fixed, 1);
        // Stretch 3 against the radio button's 1: where the two share a row, 400 pixels would be
        // split into about 300 for the box and 100 for the button, as far as their minimum sizes
        // allow.
        check(ui->midiLComboBox, QSizePolicy::Preferred, QSizePolicy::Fixed, 3);
        check(ui->midiRComboBox, QSizePolicy::Preferred, QSizePolicy::Fixed, 3);
        for (QFrame* f : {ui->frame, ui->frame_2, ui->frame_3, ui->frame_4, ui->frame_5, ui->frame_6,
                          ui->frame_7, ui->frame_8}) {
            check(f, QSizePolicy::Preferred, QSizePolicy::Fixed, 0);
            QCOMPARE(f->frameShape(), QFrame::StyledPanel);
            QCOMPARE(f->frameShadow(), QFrame::Raised);
        }
        QCOMPARE(ui->frame_9->frameShape(), QFrame::StyledPanel);
        check(ui->statusLabel, QSizePolicy::Preferred, QSizePolicy::Preferred, 0);
    }

    // The grid cells of the table: three columns, the general controls first.
    void layoutCells()
    {
        // Returns row, column, row span and column span, in that order. The widget must lie
        // directly in the given grid, not in one nested inside it.
        const auto cell = [](QGridLayout* grid, QWidget* w) {
            int row, column, rowSpan, columnSpan;
            grid->getItemPosition(grid->indexOf(w), &row, &column, &rowSpan, &columnSpan);
            return QList<int>{row, column, rowSpan, columnSpan};
        };
        QCOMPARE(cell(ui->gridLayout_4, ui->genGroupBox), (QList<int>{0, 0, 1, 1}));
        QCOMPARE(cell(ui->gridLayout_4, ui->groupBox_2), (QList<int>{0, 1, 1, 1}));
        QCOMPARE(cell(ui->gridLayout_4, ui->groupBox), (QList<int>{0, 2, 1, 1}));
        QCOMPARE(cell(ui->gridLayout_4, ui->statusLabel), (QList<int>{1, 1, 1, 1}));
        QCOMPARE(cell(ui->gridLayout_2, ui->zoneComboBox), (QList<int>{2, 0, 1, 1}));
        QCOMPARE(cell(ui->gridLayout_2, ui->frame_9), (QList<int>{4, 0, 1, 1}));
        QCOMPARE(cell(ui->gridLayout_2, ui->resetButton), (QList<int>{7, 0, 1, 1}));
        // The only wider cell among those checked: the caption starts in column 0 and spans three
        // columns.
        QCOMPARE(cell(ui->gridLayout_13, ui->label_3), (QList<int>{0, 0, 1, 3}));
        QCOMPARE(cell(ui->gridLayout_9, ui->frame_7), (QList<int>{3, 0, 1, 1}));
        QCOMPARE(cell(ui->gridLayout_10, ui->frame_8), (QList<int>{2, 0, 1, 1}));
        QCOMPARE(cell(ui->gridLayout_5, ui->midiLComboBox), (QList<int>{0, 1, 1, 1}));
        QCOMPARE(cell(ui->gridLayout_6, ui->xboxRComboBox), (QList<int>{1, 1, 1, 1}));
        // A horizontal layout has no cells, just positions from 0, so learnDownL is the third
        // entry and learnCCR the first of its own row.
        QCOMPARE(ui->horizontalLayout->indexOf(ui->learnDownL), 2);
        QCOMPARE(ui->horizontalLayout_2->indexOf(ui->learnCCR), 0);

        // Fetches the item in column 0 of a row. spacerItem() gives null for a widget or a layout,
        // which the first check below makes use of. The cell must not be empty, since the item is
        // dereferenced.
        const auto spacer = [](QGridLayout* grid, int row) {
            return grid->itemAtPosition(row, 0)->spacerItem();
        };
        QVERIFY(spacer(ui->gridLayout_2, 3));
        QCOMPARE(spacer(ui->gridLayout_2, 3)->sizeHint(), QSize(20, 15));
        // A fixed spacer keeps its height of 15 when the window grows, while the expanding one in
        // gridLayout takes up spare height.
        QCOMPARE(spacer(ui->gridLayout_2, 3)->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(spacer(ui->gridLayout_2, 6)->sizeHint(), QSize(20, 40));
        QCOMPARE(spacer(ui->gridLayout, 3)->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
        QCOMPARE(spacer(ui->gridLayout_3, 3)->sizeHint(), QSize(20, 40));
    }

    // Creation order gives the keyboard focus order: the right player's
    // group is created before the left player's.
    void focusOrderFollowsCreationOrder()
    {
        const QList<QWidget*> expected = {
            ui->enableButton,   ui->showButton,    ui->speedSlider,        ui->zoneComboBox,
            ui->resetButton,    ui->learnStartR,   ui->rightMidiRadio,     ui->xboxRComboBox,
            ui->rightXboxRadio, ui->midiRComboBox, ui->rightKeyboardRadio, ui->learnCCR,
            ui->learnUpR,       ui->learnDownR,    ui->sensRSlider,        ui->bitsRCheck,
            ui->learnCCL,       ui->learnUpL,      ui->learnDownL,         ui->sensLSlider,
            ui->bitsLCheck,     ui->learnStartL,   ui->leftMidiRadio,      ui->midiLComboBox,
            ui->leftXboxRadio,  ui->xboxLComboBox, ui->leftKeyboardRadio,
        };
        QList<QWidget*> chain;
        QWidget* w = ui->enableButton;
        // The focus chain is a ring that also runs through widgets not listed above, such as the
        // containers, so only expected ones are collected. The walk ends on its return to
        // enableButton. The size limit ends it as well if it never gets back there: with 27
        // expected widgets it stops at the 28th entry, which then fails the comparison.
        do {
            if (expected.contains(w))
                chain.append(w);
            w = w->nextInFocusChain();
        } while (w != ui->enableButton && chain.size() <= expected.size());
        QCOMPARE(chain, expected);
    }
};

// Creates the QApplication that widgets need, then runs each test slot, and each data row, between
// init and cleanup.
QTEST_MAIN(TestForm)
#include "tst_form.moc"
