// Runs the fuzzer's entry point once over every input given, files or folders
// of them (by default the seed corpus), in a build without libFuzzer: the
// tests replay the corpus so that the normal, sanitizer and valgrind runs all
// check the entry point and the inputs that once failed.
#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cstdint>
#include <cstdio>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int main(int argc, char **argv)
{
    QStringList paths;
    for (int i = 1; i < argc; ++i)
        paths.append(QString::fromLocal8Bit(argv[i]));
    if (paths.isEmpty())
        paths.append(QStringLiteral(USBWB_FUZZ_CORPUS));

    QStringList inputs;
    for (const QString &path : paths) {
        if (QFileInfo(path).isDir()) {
            const QDir dir(path);
            for (const QString &name : dir.entryList(QDir::Files, QDir::Name))
                inputs.append(dir.filePath(name));
        } else {
            inputs.append(path);
        }
    }
    if (inputs.isEmpty()) {
        fprintf(stderr, "no input in %s\n", qPrintable(paths.join(QLatin1Char(' '))));
        return 1;
    }

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Ended before the process, so that Qt frees its fonts and memcheck finds
    // every leak the inputs leave.
    QApplication app(argc, argv);
    LLVMFuzzerInitialize(&argc, &argv);
    for (const QString &input : inputs) {
        QFile file(input);
        if (!file.open(QIODevice::ReadOnly)) {
            fprintf(stderr, "cannot read %s\n", qPrintable(input));
            return 1;
        }
        const QByteArray bytes = file.readAll();
        fprintf(stderr, "%s (%lld bytes)\n", qPrintable(input), static_cast<long long>(bytes.size()));
#if defined(__SANITIZE_ADDRESS__)
        // The installed libusb loses memory on some of these inputs, and its
        // stripped frames cannot be told apart from a leak of the program's.
        // Here AddressSanitizer checks memory errors only; the leaks of these
        // inputs are checked by the valgrind run (whose suppression can tell
        // them apart) and by the fuzzer (built with a libusb of its own).
        __lsan_disable();
#endif
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.constData()), static_cast<size_t>(bytes.size()));
#if defined(__SANITIZE_ADDRESS__)
        __lsan_enable();
#endif
    }
    fprintf(stderr, "%lld inputs replayed\n", static_cast<long long>(inputs.size()));
    return 0;
}
