#include "WindowFixture.h"

#include "TestCatalogue.h"
#include "platform/FileSystem.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTest>

TWindowFixture::TWindowFixture(QSize paintArea, const QByteArray *paramsText, bool paramsFile)
    : PreviousDir(QDir::currentPath())
{
    const QString params = Work.filePath(QStringLiteral("MySQLParams.cfg"));
    if (paramsFile && paramsText)
        FileSystem::WriteFileAtomically(params, *paramsText);
    else if (paramsFile)
        QFile::copy(TestCatalogueParamsFile(), params);
    FileSystem::WriteFileAtomically(Work.filePath(QStringLiteral("Morvelt.ini")), {});
    QDir::setCurrent(Work.path());

    Window = std::make_unique<TfmMorvelt>(Dialogs);
    Window->show();
    // Size the window so that the paint area gets exactly the requested size.
    const QSize extra = Window->size() - Window->PaintBox->size();
    Window->resize(paintArea + extra);
    QTest::qWait(0);
    Window->resize(paintArea + (Window->size() - Window->PaintBox->size()));
    QTest::qWait(0);
    // The window system's expose of the new window is handled here, not during the first command that
    // lets events through. A loaded machine may take its time.
    if (!QTest::qWaitForWindowExposed(Window.get(), 60000))
        qFatal("the main window was never exposed");
    QCoreApplication::processEvents();
}

TWindowFixture::~TWindowFixture()
{
    Window.reset();
    QDir::setCurrent(PreviousDir);
}

void TWindowFixture::Open(const QString &folder)
{
    Dialogs.FolderAnswers.enqueue(folder);
    Window->bbOpenImage->click();
}

QString TWindowFixture::WorkFile(const QString &name) const
{
    return Work.filePath(name);
}

QImage TWindowFixture::Grab() const
{
    return Window->GrabSettledView();
}
