// A tiny library that the dropper test extracts and loads.
extern "C" __declspec(dllexport) int QvfDropTestAnswer() { return 42; }
