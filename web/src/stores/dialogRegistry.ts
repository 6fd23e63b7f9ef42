// Which of the page's named dialogs are open, so that any component can open
// one without holding it.
import { create } from 'zustand';

interface DialogRegistry {
  open: Record<string, boolean>;
  setOpen: (name: string, open: boolean) => void;
}

export const useDialogRegistry = create<DialogRegistry>()((set) => ({
  open: {},
  setOpen: (name, open) => set((s) => ({ open: { ...s.open, [name]: open } })),
}));

export function useDialog(name: string): [boolean, (open: boolean) => void] {
  const open = useDialogRegistry((s) => s.open[name] === true);
  const setOpen = useDialogRegistry((s) => s.setOpen);
  return [open, (flag: boolean) => setOpen(name, flag)];
}
