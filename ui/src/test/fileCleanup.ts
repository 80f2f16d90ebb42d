// Test files that run one after another in a worker share its globals: what
// a file stubbed, mocked or faked is put back once its last test has run, so
// the next file starts from the real ones.
import { afterAll, vi } from "vitest";

afterAll(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});
