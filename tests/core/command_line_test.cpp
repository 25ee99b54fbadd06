// The command line is read before the window system starts, so that --help and a mistyped option
// are answered on a terminal without a display.
#include "app/command_line.h"

#include <QtTest>

using velmora::app::command_line;
using velmora::app::read_command_line;

// Needed for the action column, since row values travel through QVariant.
Q_DECLARE_METATYPE(command_line::action)

class command_line_test : public QObject {
    Q_OBJECT

private slots:
    // Rows hold the words after the program name. The message column matters for refused rows; for
    // the others the message must be empty, whatever the column says.
    void actions_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<command_line::action>("action");
        QTest::addColumn<QString>("message");  // a piece of the message for standard error
        using a = command_line::action;
        QTest::newRow("nothing opens the window") << QStringList{} << a::run << "";
        QTest::newRow("--help") << QStringList{"--help"} << a::help << "";
        QTest::newRow("-h") << QStringList{"-h"} << a::help << "";
        QTest::newRow("--version") << QStringList{"--version"} << a::version << "";
        QTest::newRow("--help wins over --version")
            << QStringList{"--version", "--help"} << a::help << "";
        QTest::newRow("unknown long option")
            << QStringList{"--frobnicate"} << a::refuse << "unknown option '--frobnicate'";
        QTest::newRow("unknown short option") << QStringList{"-x"} << a::refuse << "'-x'";
        // The first unknown option decides, even with a request for help after it.
        QTest::newRow("unknown before --help is still refused")
            << QStringList{"--bogus", "--help"} << a::refuse << "'--bogus'";
        QTest::newRow("-version is not --version")
            << QStringList{"-version"} << a::refuse << "'-version'";
        // The option takes the next word with it, so offscreen is not looked at by itself.
        QTest::newRow("Qt's option with its value")
            << QStringList{"-platform", "offscreen"} << a::run << "";
        // With = the value is part of the same word, and -reverse takes none, so nothing following
        // is swallowed.
        QTest::newRow("Qt's option with = and two dashes")
            << QStringList{"--style=Fusion", "-reverse"} << a::run << "";
        // The word --odd is used up as the title and is not refused; reading then goes on and
        // finds --version.
        QTest::newRow("a value that looks like an option is the value")
            << QStringList{"-title", "--odd", "--version"} << a::version << "";
        QTest::newRow("Qt's option without its value")
            << QStringList{"-style"} << a::refuse << "'-style' needs a value";
        // A lone dash counts as a plain word, like a file name.
        QTest::newRow("words that are not options are left alone")
            << QStringList{"run.xlsx", "-"} << a::run << "";
        QTest::newRow("after -- nothing is an option")
            << QStringList{"--", "--bogus"} << a::run << "";
    }
    void actions() {
        QFETCH(QStringList, args);
        QFETCH(command_line::action, action);
        QFETCH(QString, message);
        std::vector<std::string> words;
        for (const QString& a : args) words.push_back(a.toStdString());
        const command_line got = read_command_line(words);
        QCOMPARE(got.what, action);
        // A refusal has to quote the offending word, point to --help and end its line, as it is
        // printed to a terminal as it stands.
        if (action == command_line::action::refuse) {
            const QString text = QString::fromStdString(got.message);
            QVERIFY2(text.contains(message), qPrintable(text));
            QVERIFY(text.contains("velmora --help"));
            QVERIFY(text.endsWith('\n'));
        } else {
            QVERIFY(got.message.empty());
        }
    }

    // Keeps the help text in step with the options that actions_data accepts: an option dropped
    // from the usage text fails here.
    void usage_names_every_option() {
        const QString text = QString::fromStdString(velmora::app::usage_text());
        QVERIFY(text.startsWith("Usage: velmora"));
        for (const char* option : {"--help", "-h", "--version"}) QVERIFY(text.contains(option));
        QVERIFY(text.endsWith('\n'));
    }
};

QTEST_APPLESS_MAIN(command_line_test)
#include "command_line_test.moc"
