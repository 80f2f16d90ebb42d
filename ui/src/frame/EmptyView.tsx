import type { ViewId } from "./views";

/** Stands in for a view whose part of the page has not been built yet. */
export function EmptyView({ id, name }: { id: ViewId; name: string }) {
  return (
    <div className="empty-view" data-testid={`view-${id}`}>
      <h1 className="view-heading">{name}</h1>
      <p className="muted">The {name} view is not available in this build yet.</p>
    </div>
  );
}
