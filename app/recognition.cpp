// "Найти зубы": the whole-photo model runs on a worker thread over its own copy
// of the photo; its result comes back through the shell's queue and replaces
// the objects as one undoable step unless it has gone stale.
#include <stdexcept>

#include "app/app.h"
#include "model/network.h"
#include "segment/proposals.h"

Result recogniseTeeth(int32_t token, const qln::Image& photo, const std::filesystem::path& modelFolder)
{
    Result result;
    result.generation = token;
    try {
        // One read: the bytes whose digest was checked are the bytes loaded. A larger
        // network that is present but damaged fails here; it is never replaced by
        // the fixed one.
        const qln::Network network = qln::loadNetwork(modelFolder);
        const qln::Tensor output = network.predictRGB(qln::resizedRGB(photo, 192));
        result.teeth = qln::proposals(photo, output);
    } catch (...) {
        // The reason is never shown; the user only learns that the model is unusable.
        result.teeth.clear();
        result.failed = true;
    }
    return result;
}

void App::recognise(int32_t token, std::shared_ptr<const qln::Image> photo, std::filesystem::path modelFolder)
{
    // Nothing may escape a thread's function: it would end the process.
    try {
        auto result = std::make_unique<Result>();
        *result = recogniseTeeth(token, *photo, modelFolder);
        photo.reset();
        if (cancel.load()) return;
        shell.postResult(std::move(result));
    } catch (...) {
    }
}

void App::autoRun()
{
    if (!hasPhoto() || busy) return;
    if (!teeth.empty()) {
        const qln::Answer answer =
            messageBox("Заменить текущие маски автоматическими? Можно отменить действие.",
                             "Распознавание", qln::Icon::Question, qln::Buttons::YesNo);
        if (answer != qln::Answer::Yes) return;
    }
    if (worker.joinable()) worker.join();
    busy = true;
    const int32_t token = ++generation;
    try {
        auto photo = std::make_shared<const qln::Image>(image);
        std::filesystem::path modelFolder = baseDir / "models" / "tooth-seg";
        update();
        status("Выполняется локальное распознавание...");
        worker = std::thread(&App::recognise, this, token, std::move(photo), std::move(modelFolder));
    } catch (...) {
        // No worker runs, so no result will ever clear busy: clear it here so
        // that "Найти зубы" can be pressed again, then report the failure.
        busy = false;
        update();
        throw;
    }
}

void App::done(std::unique_ptr<Result> result)
{
    busy = false;
    if (worker.joinable()) worker.join();
    if (!result || result->generation != generation) {
        update();
        return;
    }
    if (result->failed) {
        messageBox("Модель отсутствует или повреждена. Ручной режим доступен.", caption,
                         qln::Icon::Warning, qln::Buttons::Ok);
        update();
        return;
    }
    if (result->teeth.empty()) {
        messageBox("Зубы не найдены. Используйте ручное выделение.", caption,
                         qln::Icon::Information, qln::Buttons::Ok);
        update();
        return;
    }
    // A stroke or a replacing rubber band under way works on an object of the
    // list being replaced: it ends here, so that no new object receives the
    // rest of it. A rubber band for a new object goes on.
    endDrag(true);
    history();
    teeth = std::move(result->teeth);
    for (qln::Tooth& tooth : teeth) tooth.id = nextId++;
    selected = 0;
    update();
    status("Предложения экспериментальной модели. Обязательно проверьте каждый контур.");
}
