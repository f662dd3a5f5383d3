// The "Рамка" tool: a rectangle segmented by the rectangle model becomes a new
// object or, with Shift, replaces the selected one under its old number.
#include <exception>

#include "app/app.h"
#include "app/rectangle_candidate.h"
#include "model/network.h"

namespace {

const char* const modelMissing =
    "Модель рамки недоступна. Используйте полигон или восстановите models/tooth-roi.";
const char* const nothingFound =
    "Модель не нашла уверенного контура. Уточните рамку или обведите зуб полигоном.";
const char* const conflict =
    "Рамка конфликтует с соседней ручной или подтвержденной маской. Уточните границы.";
const char* const refined =
    "Контур уточнен: пиксели ручной или подтвержденной соседней маски исключены. Проверьте результат.";
const char* const visibleTooth =
    "Видимый зуб: проверьте темные участки и обрезанные края. Осветлить — только просмотр.";

}  // namespace

const qln::Network* App::rectangleModel()
{
    if (roiTried) return roiModel.get();
    roiTried = true;
    try {
        // One read, as the recognition worker does: the bytes whose digest was
        // checked are the bytes loaded, even if the file is replaced meanwhile.
        // A damaged larger network makes the tool unavailable, as a damaged
        // fixed one does; the fixed network never stands in for it.
        roiModel = std::make_unique<qln::Network>(qln::loadNetwork(baseDir / "models" / "tooth-roi"));
        return roiModel.get();
    } catch (const std::exception&) {
        roiModel.reset();
        return nullptr;
    }
}

void App::selectRectangle(qln::Rect rect)
{
    const qln::Network* model = rectangleModel();
    if (!model) {
        status(modelMissing);
        return;
    }
    // The check box is read when the rectangle is finished, not when it is ticked.
    const qln::RoiPolicy policy = qln::rectanglePolicy(isChecked(controlId::hardTooth));
    // The object about to be replaced must not block its own replacement.
    const int32_t exempt = replaceSelected ? selected : -1;
    qln::RectangleCandidate candidate = qln::segmentRectangle(image, teeth, rect, *model, policy, exempt);
    if (candidate.verdict == qln::RectangleVerdict::NothingFound) {
        status(nothingFound);
        return;
    }
    if (candidate.verdict == qln::RectangleVerdict::Conflict) {
        status(conflict);
        return;
    }

    if (replaceSelected && selected >= 0 && selected < static_cast<int32_t>(teeth.size())) {
        history();
        qln::Tooth& old = teeth[selected];
        qln::Tooth& replacement = candidate.tooth;
        replacement.id = old.id;
        replacement.fdi = old.fdi;
        replacement.included = old.included;
        replacement.automatic = false;
        replacement.reviewed = false;
        replacement.confidence = -1.0f;
        old = std::move(replacement);
        update();
    } else {
        addTooth(std::move(candidate.tooth));
    }
    status(candidate.refined ? refined : visibleTooth);
}
