// Decoder process, before its lock-down: nothing here comes from the file.
#pragma once

// Reads everything the decoder will need from the file system: once locked down it sees
// none.
void PreloadFiles();

// Maps the code the first load runs, touches its stack, and loads a tiny image of each of
// the commonest formats: a fresh process pays a fault for each page it first touches, and
// the first pass through a loader costs several times a later one.
void WarmUp();
