// The production check's lines for the Object effect's models.
#pragma once

// Reads every model the Object effect loads, through the player's own reader, and prints one line
// per model, "ok: model ..." or "wrong: model ...": its object name, counts, lights, camera and
// texture map. A model missing from a whole archive whose slot is not `selectable` (the script
// never selects it) gets no line and is counted in `*unselected_missing`. Returns the number of
// wrong lines.
int check_object_models(const bool* selectable, int* unselected_missing);
