export function PagePlaceholder() {
  return <div className="empty small">Страница появится в следующей версии.</div>;
}
