// The object collection: adding objects, whole-list undo snapshots and the
// "Целый зуб" clean-up of the selected object.
#include <cstddef>

#include "app/app.h"
#include "segment/consolidate.h"

namespace {

// Sums the mask sizes of one snapshot. Only masks are counted, so the total history() compares
// with its limit leaves out the other fields.
size_t maskBytes(const std::vector<qln::Tooth>& snapshot)
{
    size_t bytes = 0;
    for (const qln::Tooth& tooth : snapshot) bytes += tooth.mask.size();
    return bytes;
}

}  // namespace

// Both refusals return before history(), so a rejected object adds no undo step and uses up no id.
void App::addTooth(qln::Tooth tooth)
{
    if (qln::isEmpty(tooth)) {
        status("Пустое выделение. Попробуйте полигон.");
        return;
    }
    if (teeth.size() >= maxObjects) {
        messageBox("Достигнут предел числа объектов.", caption, qln::Icon::Information,
                         qln::Buttons::Ok);
        return;
    }
    history();
    tooth.id = nextId++;
    teeth.push_back(std::move(tooth));
    selected = static_cast<int32_t>(teeth.size()) - 1;
    update();
}

// Must be called before a change to the list, because it stores the list as it stands. A new
// change also makes the redo snapshots obsolete.
void App::history()
{
    // The copy is made before anything changes, so running out of memory here
    // leaves both stacks and the list as they were.
    undo.push_back(teeth);
    redo.clear();
    size_t bytes = 0;
    for (const auto& snapshot : undo) bytes += maskBytes(snapshot);
    size_t dropped = 0;
    // Drops the oldest snapshots first but keeps at least one, however large. With mask sizes 60,
    // 50 and 40 and a byte limit of 100, dropping the first leaves 90 and the loop stops.
    while (undo.size() - dropped >= 2 &&
           (undo.size() - dropped > maxSnapshots || bytes > maxSnapshotMaskBytes)) {
        bytes -= maskBytes(undo[dropped]);
        ++dropped;
    }
    undo.erase(undo.begin(), undo.begin() + static_cast<std::ptrdiff_t>(dropped));
    dirty = true;
}

// The current list goes to the opposite stack before it is replaced, so the step can be reversed.
// nextId is not rolled back, and update() brings selected back into range.
void App::restore(bool forward)
{
    auto& source = forward ? redo : undo;
    auto& destination = forward ? undo : redo;
    if (source.empty()) return;
    destination.push_back(teeth);
    teeth = std::move(source.back());
    source.pop_back();
    dirty = true;
    update();
}

void App::wholeSelected()
{
    if (selected < 0 || selected >= static_cast<int32_t>(teeth.size()) || qln::isEmpty(teeth[selected]))
        return;
    qln::Tooth copy = teeth[selected];
    qln::solidify(copy, false);
    bool accepted = !qln::isEmpty(copy);
    if (accepted) {
        bool changed = false;
        accepted = qln::respectConfirmedNeighbors(copy, teeth, selected, &changed, true);
    }
    if (!accepted) {
        status("Целый контур конфликтует с соседней ручной или подтвержденной маской. Уточните рамку.");
        return;
    }
    history();
    copy.reviewed = false;
    teeth[selected] = std::move(copy);
    update();
    // Set after update(), which ends by writing the summary over the status line.
    status("Внутренние отверстия заполнены, отдельные фрагменты удалены. Проверьте внешний контур.");
}
