// main() for the window-system tests: a QApplication for the whole run.
