// Replaced by the simulated camera.
