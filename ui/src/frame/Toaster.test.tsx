import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { showToast } from "./toast";
import { Toaster } from "./Toaster";

describe("Toaster", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  const texts = () => screen.queryAllByTestId("toast").map((t) => t.textContent);

  it("shows the three newest and drops each 2.6 s after it came", () => {
    showToast("before any host");
    render(<Toaster />);
    act(() => {
      showToast("one");
      vi.advanceTimersByTime(1000);
      showToast("two", "success");
      showToast("three", "warn");
      showToast("four");
    });
    expect(texts()).toEqual(["two", "three", "four"]);
    act(() => vi.advanceTimersByTime(2599));
    expect(texts()).toEqual(["two", "three", "four"]);
    act(() => vi.advanceTimersByTime(1));
    expect(texts()).toEqual([]);
  });

  it("removes each toast on its own clock", () => {
    render(<Toaster />);
    act(() => showToast("early"));
    act(() => vi.advanceTimersByTime(2000));
    act(() => showToast("late"));
    act(() => vi.advanceTimersByTime(600));
    expect(texts()).toEqual(["late"]);
  });
});
