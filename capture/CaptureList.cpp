// Filled in by the capture work.
