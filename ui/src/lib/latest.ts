// The latest value of a hook's inputs, for long-lived objects (models,
// pollers) that act later on behalf of a component. The component stores the
// value after each render in a layout effect; the object reads it when it
// acts, so it never works with the inputs of an older render.
export class Latest<T> {
  constructor(private value: T) {}

  get = (): T => this.value;

  set(value: T): void {
    this.value = value;
  }
}
