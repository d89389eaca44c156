// The program's command line, and the start of Qt's application object over it: what
// WinInitialize needs to bring the window system up with the options the user gave,
// and to end with one line on stderr, not an abort, when it cannot come up.
#include "platform/pm/command_line.h"
#include "platform/pm/internal.h"

#include <QApplication>
#include <QByteArray>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// What a process that never called PmSetCommandLine (a test) starts the window system
// with.
int defaultArgc = 1;
char defaultName[] = "tavnik";
char* defaultArgv[] = {defaultName, nullptr};

int* commandArgc = &defaultArgc;
char** commandArgv = defaultArgv;
PMCOMMANDLINE program = {defaultName, "", "", nullptr};

// An option's name as Qt's parser has it: without its dashes.
QString CMDLINE_OptionName(const PMOPTION& option) {
    QString name = QString::fromUtf8(option.name != nullptr ? option.name : "");
    while (name.startsWith(QLatin1Char('-'))) {
        name.remove(0, 1);
    }
    return name;
}

// The program's own options, on a parser that reads "-style" as one word, the way Qt
// writes its own options.
void CMDLINE_AddOptions(QCommandLineParser& parser) {
    parser.setApplicationDescription(QString::fromUtf8(program.description));
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addHelpOption();
    parser.addVersionOption();
    for (ULONG i = 0; i < program.optionCount; ++i) {
        const PMOPTION& option = program.options[i];
        parser.addOption(
            QCommandLineOption(CMDLINE_OptionName(option), QString::fromUtf8(option.help)));
    }
}

// Whether an argument is the option: "--name", or "-name" as Qt's parser takes it too.
bool CMDLINE_Is(const char* argument, const PMOPTION& option) {
    const std::string name = CMDLINE_OptionName(option).toStdString();
    return argument[0] == '-' &&
           (std::strcmp(argument + 1, name.c_str()) == 0 ||
            (argument[1] == '-' && std::strcmp(argument + 2, name.c_str()) == 0));
}

// Takes the program's options out of argv, setting each one's flag; the rest keep their
// order, for Qt and for the parser that refuses what neither knows. An argument after
// "--" is no option.
void CMDLINE_TakeOptions(int& argc, char** argv) {
    int kept = 0;
    bool optionsEnd = false;
    for (int i = 0; i < argc && argv[i] != nullptr; ++i) {
        const PMOPTION* taken = nullptr;
        for (ULONG k = 0; !optionsEnd && i > 0 && k < program.optionCount; ++k) {
            if (CMDLINE_Is(argv[i], program.options[k])) {
                taken = &program.options[k];
            }
        }
        optionsEnd = optionsEnd || (i > 0 && std::strcmp(argv[i], "--") == 0);
        if (taken != nullptr) {
            if (taken->set != nullptr) {
                *taken->set = TRUE;
            }
            continue;
        }
        argv[kept++] = argv[i];
    }
    for (int i = kept; i < argc; ++i) {
        argv[i] = nullptr;
    }
    argc = kept;
}

QStringList CMDLINE_Arguments(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc && argv[i] != nullptr; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    return arguments;
}

// ---- Messages while the application object is made ----

// What the platform plugin says is held back while the application is made: on a
// failure its first message is the cause, and nothing else is printed.
struct HeldMessage {
    QtMsgType type;
    std::string category;
    QString text;
};

QtMessageHandler previousHandler = nullptr;
QList<HeldMessage>* heldMessages = nullptr;

bool CMDLINE_IsPlatformCategory(const char* category) {
    return category != nullptr && std::strncmp(category, "qt.qpa.", 7) == 0;
}

// Qt offers no way back from a platform plugin that failed to load (it ends in qFatal
// and abort), so the process ends here instead.
void CMDLINE_StartMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        QString cause = heldMessages->isEmpty() ? text.section(QLatin1Char('\n'), 0, 0)
                                                : heldMessages->first().text;
        cause = cause.trimmed();
        // The xcb plugin names no display when there is none to name.
        if (cause.endsWith(QLatin1String("display")) && qEnvironmentVariableIsEmpty("DISPLAY")) {
            cause += QLatin1String(" (DISPLAY is not set)");
        }
        std::fprintf(stderr, "%s: cannot start the window system: %s\n", program.name,
                     cause.toLocal8Bit().constData());
        std::fflush(stderr);
        std::_Exit(EXIT_FAILURE);
    }
    if (CMDLINE_IsPlatformCategory(context.category)) {
        heldMessages->append({type, context.category, text});
        return;
    }
    previousHandler(type, context, text);
}

} // namespace

BOOL PmSetCommandLine(int& argc, char** argv, const PMCOMMANDLINE& info) {
    commandArgc = &argc;
    commandArgv = argv;
    program = info;
    QCoreApplication::setApplicationName(QString::fromUtf8(info.name));
    QCoreApplication::setApplicationVersion(QString::fromUtf8(info.version));
    if (info.desktopId != nullptr) {
        QGuiApplication::setDesktopFileName(QString::fromUtf8(info.desktopId));
    }

    CMDLINE_TakeOptions(argc, argv);
    QCommandLineParser parser;
    CMDLINE_AddOptions(parser);
    // Qt's own options are still in argv and unknown to this parser: only whether help
    // or the version was asked for counts here; WinInitialize refuses what is left.
    (void)parser.parse(CMDLINE_Arguments(argc, argv));
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("%s %s\n", info.name, info.version);
        return FALSE;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        // The usage line names the program as it was called, which Qt takes from an
        // application object; one that needs no display does.
        int coreArgc = 1;
        char* coreArgv[] = {argc > 0 ? argv[0] : defaultName, nullptr};
        QCoreApplication core(coreArgc, coreArgv);
        std::fputs(parser.helpText().toLocal8Bit().constData(), stdout);
        return FALSE;
    }
    return TRUE;
}

namespace pmint {

QApplication* StartApplication() {
    QList<HeldMessage> held;
    heldMessages = &held;
    previousHandler = qInstallMessageHandler(CMDLINE_StartMessage);
    auto* application = new QApplication(*commandArgc, commandArgv);
    qInstallMessageHandler(previousHandler);
    heldMessages = nullptr;
    for (const HeldMessage& message : held) {
        previousHandler(message.type,
                        QMessageLogContext(nullptr, 0, nullptr, message.category.c_str()),
                        message.text);
    }

    // Qt has taken its own options out of argv by now.
    QCommandLineParser parser;
    CMDLINE_AddOptions(parser);
    QString error;
    if (!parser.parse(QCoreApplication::arguments())) {
        error = parser.errorText();
    } else if (!parser.positionalArguments().isEmpty()) {
        error = QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments()[0]);
    }
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s: %s\n", program.name, error.toLocal8Bit().constData());
        delete application;
        return nullptr;
    }
    if (parser.isSet(QStringLiteral("help-all"))) {
        parser.process(*application); // Qt's own options listed too; ends with status 0
    }
    return application;
}

} // namespace pmint
