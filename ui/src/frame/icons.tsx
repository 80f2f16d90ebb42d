// Line icons on a 24 x 24 grid, stroked in the current text colour.
import type { ReactNode } from "react";

type IconProps = { size?: number; stroke?: number };

function Icon({ size = 17, stroke = 1.8, children }: IconProps & { children: ReactNode }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={stroke}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {children}
    </svg>
  );
}

export const TerminalIcon = (p: IconProps) => (
  <Icon {...p}>
    <rect x="3" y="4.5" width="18" height="15" rx="2.5" />
    <path d="M7.5 10l3 2.5-3 2.5M12.5 15.5h4" />
  </Icon>
);

export const GraphIcon = (p: IconProps) => (
  <Icon {...p}>
    <circle cx="5.5" cy="6" r="2" />
    <circle cx="18" cy="5" r="2" />
    <circle cx="12" cy="12" r="2" />
    <circle cx="5" cy="18.5" r="2" />
    <circle cx="18.5" cy="18" r="2" />
    <path d="M7.2 7.1l3.2 3.6M16.4 6.3l-3 4.2M10.4 13.3l-3.9 3.7M13.6 13.3l3.4 3.3" />
  </Icon>
);

export const ColumnsIcon = (p: IconProps) => (
  <Icon {...p}>
    <rect x="3.5" y="4" width="4.5" height="16" rx="1.5" />
    <rect x="9.75" y="4" width="4.5" height="11.5" rx="1.5" />
    <rect x="16" y="4" width="4.5" height="7" rx="1.5" />
  </Icon>
);

export const FolderIcon = (p: IconProps) => (
  <Icon {...p}>
    <path d="M3 7.5A2.5 2.5 0 015.5 5h3.6l2 2.2h7.4A2.5 2.5 0 0121 9.7v7.8a2.5 2.5 0 01-2.5 2.5h-13A2.5 2.5 0 013 17.5z" />
    <path d="M7.5 12.5h9M7.5 16h6" />
  </Icon>
);

export const BranchIcon = (p: IconProps) => (
  <Icon {...p}>
    <circle cx="6.5" cy="5.5" r="2.2" />
    <circle cx="6.5" cy="18.5" r="2.2" />
    <circle cx="17.5" cy="8" r="2.2" />
    <path d="M6.5 7.7v8.6M17.5 10.2c0 4-5.5 3.6-9.6 6.6" />
  </Icon>
);

export const GlobeIcon = (p: IconProps) => (
  <Icon {...p}>
    <circle cx="12" cy="12" r="8.5" />
    <path d="M3.5 12h17M12 3.5c2.4 2.3 3.6 5.2 3.6 8.5s-1.2 6.2-3.6 8.5c-2.4-2.3-3.6-5.2-3.6-8.5S9.6 5.8 12 3.5z" />
  </Icon>
);

export const GearIcon = (p: IconProps) => (
  <Icon {...p}>
    <circle cx="12" cy="12" r="3" />
    <path d="M12 3v2.5M12 18.5V21M3 12h2.5M18.5 12H21M5.6 5.6l1.8 1.8M16.6 16.6l1.8 1.8M5.6 18.4l1.8-1.8M16.6 7.4l1.8-1.8" />
  </Icon>
);

export const SearchIcon = ({ size, stroke = 2 }: IconProps) => (
  <Icon size={size} stroke={stroke}>
    <circle cx="10.5" cy="10.5" r="6" />
    <path d="M15 15l5 5" />
  </Icon>
);

export const PlusIcon = ({ size, stroke = 2 }: IconProps) => (
  <Icon size={size} stroke={stroke}>
    <path d="M12 5v14M5 12h14" />
  </Icon>
);

export const LockIcon = (p: IconProps) => (
  <Icon {...p}>
    <rect x="5" y="10.5" width="14" height="9.5" rx="2" />
    <path d="M8.5 10.5V8a3.5 3.5 0 017 0v2.5" />
  </Icon>
);

export const CheckIcon = ({ size = 12 }: IconProps) => (
  <Icon size={size} stroke={3}>
    <path d="M5 12.5l4.5 4.5L19 7.5" />
  </Icon>
);

export const BackIcon = (p: IconProps) => (
  <Icon {...p}>
    <path d="M19 12H5M11 6l-6 6 6 6" />
  </Icon>
);

export const ForwardIcon = (p: IconProps) => (
  <Icon {...p}>
    <path d="M5 12h14M13 6l6 6-6 6" />
  </Icon>
);

export const ReloadIcon = (p: IconProps) => (
  <Icon {...p}>
    <path d="M19.5 12a7.5 7.5 0 11-2.2-5.3M19.5 4v4.5H15" />
  </Icon>
);

export const PickIcon = (p: IconProps) => (
  <Icon {...p}>
    <path d="M5 3.5l13 6.2-5.6 1.7-1.7 5.6L5 3.5zM12.8 12.8l5.7 5.7" />
  </Icon>
);

function Glyph({ children, stroke }: { children: ReactNode; stroke: number }) {
  return (
    <svg width="11" height="11" viewBox="0 0 12 12" fill="none" stroke="currentColor" strokeWidth={stroke} aria-hidden="true" focusable="false">
      {children}
    </svg>
  );
}

export const MinimizeGlyph = () => (
  <Glyph stroke={1.2}>
    <path d="M1.5 6h9" />
  </Glyph>
);
export const MaximizeGlyph = () => (
  <Glyph stroke={1.2}>
    <rect x="1.5" y="1.5" width="9" height="9" rx="1" />
  </Glyph>
);
export const CloseGlyph = () => (
  <Glyph stroke={1.3}>
    <path d="M1.5 1.5l9 9M10.5 1.5l-9 9" />
  </Glyph>
);
